// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace fenlow
{

// The stand-in's sound: up to 16 voices, each a decaying sine with a faster-decaying
// octave partial, a short linear attack and release so nothing clicks. A stolen voice
// hands its old note to a short fade-out tail instead of cutting it.
//
// Everything lives in fixed arrays; after setSampleRate() the audio thread only calls
// the noexcept methods below, which never allocate, lock or do I/O. setSampleRate() is
// called by the message thread while the plug-in is suspended.
class Synth
{
public:
    static constexpr int maxVoices = 16;

    void setSampleRate (double newRate) noexcept;
    void reset() noexcept;

    // Audio thread.
    void noteOn (int channel, int note, int velocity) noexcept;
    void noteOff (int channel, int note) noexcept;
    void allNotesOff() noexcept;           // CC 123: every voice into its release
    void allSoundOff() noexcept;           // CC 120: silence at once

    // Renders frames [start, end) into the first numOutputs channels: channel 0 and 1
    // carry the sound, any further channel gets zeros. Accumulate adds instead of
    // replacing (the legacy process() call).
    template <typename Sample, bool accumulate>
    void render (Sample** outputs, int numOutputs, int start, int end) noexcept;

    int soundingVoices() const noexcept;

    // Bit n of word n / 64 is set while MIDI note n is held on any channel.
    std::array<std::uint64_t, 2> heldNoteMask() const noexcept;

private:
    struct Partials
    {
        double phase1 = 0, phase2 = 0, increment1 = 0, increment2 = 0;
        float decay1 = 0, decay2 = 0;
    };

    struct Voice
    {
        bool active = false;
        bool released = false;
        int channel = 0, note = -1;
        float gain = 0;
        Partials partials;
        int attackPosition = 0;
        float releaseLevel = 1.0f;
        std::uint64_t startedAt = 0;

        // Fade-out of the note this voice played before it was stolen.
        Partials tail;
        float tailGain = 0;
        int tailRemaining = 0;
    };

    float nextSample (Voice&) noexcept;
    static float partialSample (Partials&, float decayCoefficient1, float decayCoefficient2) noexcept;

    std::array<Voice, maxVoices> voices;
    std::array<std::array<bool, 128>, 16> keyDown {};
    std::uint64_t noteCounter = 0;

    double sampleRate = 44100.0;
    int attackSamples = 1, releaseSamples = 1, tailSamples = 1;
    float decayCoefficient1 = 1.0f, decayCoefficient2 = 1.0f;
};

} // namespace fenlow
