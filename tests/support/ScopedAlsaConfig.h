// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace TestSupport
{
    /** Points ALSA at the given configuration while it lives; alsa-lib reads the file again on
        the next device it opens or lists. */
    class ScopedAlsaConfig
    {
    public:
        explicit ScopedAlsaConfig (const juce::String& text)
        {
            file.getFile().replaceWithText (text);
            previous = juce::SystemStats::getEnvironmentVariable ("ALSA_CONFIG_PATH", {});
            setenv ("ALSA_CONFIG_PATH", file.getFile().getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedAlsaConfig() { setenv ("ALSA_CONFIG_PATH", previous.toRawUTF8(), 1); }

    private:
        juce::TemporaryFile file { ".conf" };
        juce::String previous;
    };

    /** ALSA's default as a desktop has it when its sound server or card can play: it opens.
        Nothing paces it, so its device thread runs flat out for the moment the test needs. */
    inline const char* const alsaDefaultThatOpens = R"(pcm.!default {
    type plug
    slave.pcm { type null }
    hint { show on  description "A default output that opens" }
})";

    /** ALSA's default as a desktop has it when a JACK server holds the card or the sound server
        is not running: listed, but it cannot open. */
    inline const char* const alsaDefaultThatCannotOpen = R"(pcm.!default {
    type plug
    slave.pcm "nothingAnswersHere"
    hint { show on  description "A default output that cannot open" }
})";
}
