// SPDX-License-Identifier: GPL-3.0-or-later
#include "Synth.h"

#include <algorithm>
#include <cmath>

namespace fenlow
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr float voiceLevel = 0.2f;
    constexpr float secondPartialLevel = 0.35f;
    // Compared with decay1 alone, before gain is applied. With the 1.2 s time constant, decay1
    // falls from 1 to this value in about 11 s (1.2 * ln 10000).
    constexpr float silenceThreshold = 1.0e-4f;

    double noteFrequency (int note) noexcept
    {
        // Note 69 gives 440 Hz and note 81 gives 880 Hz. The divisor is 12.0 so that the semitone
        // offset isn't truncated by integer division.
        return 440.0 * std::pow (2.0, (note - 69) / 12.0);
    }
}

void Synth::setSampleRate (double newRate) noexcept
{
    // A zero or negative rate falls back to 44100, so the divisions by sampleRate stay valid. At
    // 48000 the lengths below come to 240, 2400 and 240 samples; the floor of 1 keeps them usable
    // as divisors.
    sampleRate = newRate > 0 ? newRate : 44100.0;
    attackSamples  = std::max (1, (int) (0.005 * sampleRate));
    releaseSamples = std::max (1, (int) (0.050 * sampleRate));
    tailSamples    = std::max (1, (int) (0.005 * sampleRate));

    // Time constants of the two partials: 1.2 s and 0.4 s.
    decayCoefficient1 = (float) std::exp (-1.0 / (1.2 * sampleRate));
    decayCoefficient2 = (float) std::exp (-1.0 / (0.4 * sampleRate));
}

void Synth::reset() noexcept
{
    // Replacing the voices also drops running tails, so the sound stops without a fade.
    // noteCounter runs on, which keeps start order increasing.
    voices = {};
    keyDown = {};
}

void Synth::noteOn (int channel, int note, int velocity) noexcept
{
    if (velocity <= 0)
    {
        noteOff (channel, note);
        return;
    }

    Voice* chosen = nullptr;

    for (auto& v : voices)
        if (! v.active && v.tailRemaining == 0)
            { chosen = &v; break; }

    // A free voice whose tail is still fading is the second choice. The new note then plays
    // alongside that tail, because the tail is only overwritten when the voice is active.
    if (chosen == nullptr)
        for (auto& v : voices)
            if (! v.active)
                { chosen = &v; break; }

    if (chosen == nullptr)
    {
        // Steal: prefer the quietest released voice, else the oldest one.
        for (auto& v : voices)
            if (v.released && (chosen == nullptr || v.releaseLevel < chosen->releaseLevel))
                chosen = &v;

        // Reached when all voices are held and none is in release: the smallest startedAt is the
        // oldest note.
        if (chosen == nullptr)
            for (auto& v : voices)
                if (chosen == nullptr || v.startedAt < chosen->startedAt)
                    chosen = &v;
    }

    auto& v = *chosen;

    if (v.active)
    {
        // The old note fades out from where it is; its current envelope is folded
        // into the tail gain.
        const float envelope = v.gain * std::min (1.0f, (float) v.attackPosition / (float) attackSamples) * v.releaseLevel;
        // Copying the partials before they are reset below carries phase and decay over, so the
        // old waveform continues unbroken. A voice with gain 0.16 stolen halfway through its
        // attack gets a tail gain of 0.08.
        v.tail = v.partials;
        v.tailGain = envelope;
        v.tailRemaining = tailSamples;
    }

    const auto frequency = noteFrequency (note);
    v.active = true;
    v.released = false;
    v.channel = channel;
    v.note = note;
    v.gain = voiceLevel * (float) velocity / 127.0f;
    v.partials.phase1 = 0;
    v.partials.phase2 = 0;
    v.partials.increment1 = twoPi * frequency / sampleRate;
    v.partials.increment2 = twoPi * 2.0 * frequency / sampleRate;
    v.partials.decay1 = 1.0f;
    v.partials.decay2 = 1.0f;
    v.attackPosition = 0;
    v.releaseLevel = 1.0f;
    v.startedAt = ++noteCounter;
    // The masks keep both indexes inside the 16 by 128 table.
    keyDown[(size_t) (channel & 15)][(size_t) (note & 127)] = true;
}

void Synth::noteOff (int channel, int note) noexcept
{
    keyDown[(size_t) (channel & 15)][(size_t) (note & 127)] = false;

    // Only marks the voice; nextSample() runs the release and frees it. If the same key was struck
    // twice, both voices are released.
    for (auto& v : voices)
        if (v.active && ! v.released && v.channel == channel && v.note == note)
            v.released = true;
}

void Synth::allNotesOff() noexcept
{
    for (auto& v : voices)
        if (v.active)
            v.released = true;

    keyDown = {};
}

void Synth::allSoundOff() noexcept
{
    reset();
}

float Synth::partialSample (Partials& p, float coefficient1, float coefficient2) noexcept
{
    // The sample is taken before the phases advance, so a new note starts at sin(0) = 0.
    const auto s = p.decay1 * (float) std::sin (p.phase1)
                 + secondPartialLevel * p.decay2 * (float) std::sin (p.phase2);

    p.phase1 += p.increment1;
    p.phase2 += p.increment2;

    if (p.phase1 >= twoPi) p.phase1 -= twoPi;
    if (p.phase2 >= twoPi) p.phase2 -= twoPi;

    p.decay1 *= coefficient1;
    p.decay2 *= coefficient2;
    return s;
}

float Synth::nextSample (Voice& v) noexcept
{
    float out = 0;

    if (v.tailRemaining > 0)
    {
        // Starts at exactly 1, so the tail takes over at the level the stolen note had, then falls
        // linearly.
        const auto fade = (float) v.tailRemaining / (float) tailSamples;
        out += v.tailGain * fade * partialSample (v.tail, decayCoefficient1, decayCoefficient2);
        --v.tailRemaining;
    }

    if (! v.active)
        return out;

    const auto attack = v.attackPosition < attackSamples ? (float) v.attackPosition / (float) attackSamples : 1.0f;

    if (v.attackPosition < attackSamples)
        ++v.attackPosition;

    out += v.gain * attack * v.releaseLevel * partialSample (v.partials, decayCoefficient1, decayCoefficient2);

    if (v.released)
    {
        // Each sample lowers the level by one step, so at 48 kHz the release lasts about 2400
        // samples.
        v.releaseLevel -= 1.0f / (float) releaseSamples;

        if (v.releaseLevel <= 0)
            v.active = false;
    }
    else if (v.partials.decay1 < silenceThreshold)
    {
        // Decayed into silence while the key is still down: the voice is free again,
        // the key stays held.
        v.active = false;
    }

    return out;
}

template <typename Sample, bool accumulate>
void Synth::render (Sample** outputs, int numOutputs, int start, int end) noexcept
{
    for (int i = start; i < end; ++i)
    {
        // Voices advance once per frame, whatever the channel count, so they also move on when
        // numOutputs is 0.
        float sum = 0;

        for (auto& v : voices)
            if (v.active || v.tailRemaining > 0)
                sum += nextSample (v);

        for (int ch = 0; ch < numOutputs; ++ch)
        {
            const auto value = ch < 2 ? (Sample) sum : Sample (0);

            if (accumulate)
                outputs[ch][i] += value;
            else
                outputs[ch][i] = value;
        }
    }
}

// The template body lives in this source file, so each combination that other files use has to be
// instantiated here.
template void Synth::render<float, false> (float**, int, int, int) noexcept;
template void Synth::render<float, true> (float**, int, int, int) noexcept;
template void Synth::render<double, false> (double**, int, int, int) noexcept;
template void Synth::render<double, true> (double**, int, int, int) noexcept;

int Synth::soundingVoices() const noexcept
{
    // Voices with only a tail left are not counted.
    return (int) std::count_if (voices.begin(), voices.end(), [] (const Voice& v) { return v.active; });
}

std::array<std::uint64_t, 2> Synth::heldNoteMask() const noexcept
{
    std::array<std::uint64_t, 2> mask {};

    // Channels are merged: note 69 held on two channels sets just bit 5 of word 1.
    for (const auto& channel : keyDown)
        for (size_t n = 0; n < channel.size(); ++n)
            if (channel[n])
                mask[n / 64] |= 1ull << (n % 64);

    return mask;
}

} // namespace fenlow
