// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AEffect;

/**
    The stand-in instrument without any host framework: its library opened by hand and its
    AEffect called directly, as the cheapest possible host would. The benchmarks hold the host's
    path against this one, so the difference is what the host itself costs.

    One thread: the benchmark's.
*/
class DirectStandIn final
{
public:
    DirectStandIn (const std::string& libraryPath, double sampleRate, int blockSize);
    ~DirectStandIn();

    bool isLoaded() const noexcept { return effect != nullptr; }

    /** Queues a three-byte MIDI message for the next block, at the given frame. */
    void addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int frame);

    /** Hands the queued MIDI over (when there is any) and renders one block. */
    void processBlock (int numFrames) noexcept;

    float lastPeak() const noexcept;

    /** The last block's samples on the given output channel (0 or 1). */
    const float* lastBlock (int channel) const noexcept { return outputs[channel]; }

private:
    struct Events;

    void* library = nullptr;
    AEffect* effect = nullptr;
    std::vector<float> left, right;
    float* outputs[2] {};
    Events* events = nullptr;

    DirectStandIn (const DirectStandIn&) = delete;
    DirectStandIn& operator= (const DirectStandIn&) = delete;
};
