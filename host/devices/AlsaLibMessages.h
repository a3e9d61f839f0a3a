// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

//==============================================================================
/**
    Keeps alsa-lib's own messages to a few lines per burst. alsa-lib writes a line on standard
    error for every under-run it recovers from, unless the program sets its own handler: a device
    whose server restarted under it (PipeWire's ALSA plug-in) wrote about 3,000 such lines per
    restart, which a desktop launcher puts in the user's journal.

    The handler writes the first few messages of a burst as alsa-lib would, says once that more
    are left out, and stays quiet until alsa-lib has said nothing for a second. It runs on whatever
    thread alsa-lib reports from, the audio device's included: it takes no lock and allocates
    nothing (a fixed buffer, a clock read, one write to standard error for the lines it keeps).
*/
namespace AlsaLibMessages
{
    /** Makes the handler alsa-lib's, once per process. Message thread. */
    void install();

    /** How many lines of one burst are written; the rest are counted. */
    inline constexpr int linesPerBurst = 3;
}
