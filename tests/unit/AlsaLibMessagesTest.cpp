// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/AlsaLibMessages.h"
#include "support/MessageLoop.h"
#include "support/ScopedAlsaConfig.h"
#include "support/StandardErrorCapture.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

namespace
{
    // One message from alsa-lib for each try, as every recovered under-run makes one.
    void openMissingDevice (int times)
    {
        for (int i = 0; i < times; ++i)
        {
            snd_pcm_t* pcm = nullptr;

            // The open is expected to fail, which makes the message; a handle exists to close only
            // if it succeeds.
            if (snd_pcm_open (&pcm, "no_such_output", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0)
                snd_pcm_close (pcm);
        }
    }
}

TEST (AlsaLibMessages, aBurstOfAlsaLibsMessagesIsAFewLinesAndTheNextBurstIsToldAgain)
{
    TestSupport::ScopedAlsaConfig noDevices ("");
    AlsaLibMessages::install();

    {
        // The capture ends with this scope, before the quiet wait, so the second one starts with
        // an empty file and cannot count this burst's lines.
        TestSupport::StandardErrorCapture captured;
        openMissingDevice (200);
        const auto lines = captured.linesContaining ("ALSA lib");

        // The 200 tries must leave linesPerBurst messages and one notice. The notice is last, at
        // index linesPerBurst, and the assertion stops the test before a shorter list is indexed.
        ASSERT_EQ (lines.size(), AlsaLibMessages::linesPerBurst + 1) << captured.text();
        EXPECT_TRUE (lines[0].startsWith ("ALSA lib pcm.c:")) << lines[0];
        EXPECT_TRUE (lines[0].contains ("(snd_pcm_open_noupdate) Unknown PCM no_such_output")) << lines[0];
        EXPECT_EQ (lines[AlsaLibMessages::linesPerBurst],
                   "ALSA lib: further messages are left out until it is quiet for a second");
    }

    // After a quiet second, alsa-lib is heard again.
    const auto quietFrom = juce::Time::getMillisecondCounterHiRes();
    // The wait runs 100 ms past the second that the notice names, with the message loop turning
    // meanwhile.
    TestSupport::runLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - quietFrom > 1100.0; });

    TestSupport::StandardErrorCapture captured;
    openMissingDevice (1);
    EXPECT_EQ (captured.linesContaining ("Unknown PCM no_such_output").size(), 1) << captured.text();
}
