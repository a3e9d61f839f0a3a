// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectStandIn.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <dlfcn.h>

namespace
{
    // A transport standing at zero with a tempo, answered to every time query.
    VstTimeInfo staticTimeInfo = []
    {
        // Zero initialisation leaves the sample and beat positions at 0, which the position flags
        // below then declare valid.
        VstTimeInfo info {};
        info.sampleRate = 48000.0;
        info.tempo = 120.0;
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        info.flags = kVstTempoValid | kVstTimeSigValid | kVstPpqPosValid | kVstBarsValid;
        return info;
    }();

    // Ignores the AEffect argument, so it can answer while the entry point is still running and no
    // effect exists yet. An opcode not listed gets 0.
    VstIntPtr VSTCALLBACK minimalHost (AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
    {
        switch (opcode)
        {
            case audioMasterVersion: return 2400;
            case audioMasterGetTime: return (VstIntPtr) &staticTimeInfo;
            default:                 return 0;
        }
    }

    constexpr int maxEvents = 2048;
}

// VstEvents ends in a two-pointer array that hosts extend; this one has room for maxEvents.
struct DirectStandIn::Events
{
    // The first three members follow the layout of VstEvents, because the plug-in receives this
    // struct through an untyped pointer; storage must stay behind them.
    VstInt32 numEvents = 0;
    VstIntPtr reserved = 0;
    VstEvent* pointers[maxEvents] {};
    VstMidiEvent storage[maxEvents] {};
};

DirectStandIn::DirectStandIn (const std::string& libraryPath, double sampleRate, int blockSize)
    : left ((size_t) blockSize), right ((size_t) blockSize), events (new Events())
{
    // The time info is shared by the whole process, so the instance made last sets the rate for
    // all of them.
    staticTimeInfo.sampleRate = sampleRate;
    outputs[0] = left.data();
    outputs[1] = right.data();

    // Wired once: the heap block never moves, so addMidi only has to fill storage.
    for (int i = 0; i < maxEvents; ++i)
        events->pointers[i] = reinterpret_cast<VstEvent*> (&events->storage[i]);

    library = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return;

    using Entry = AEffect* (*) (audioMasterCallback);
    auto entry = reinterpret_cast<Entry> (dlsym (library, "VSTPluginMain"));

    // On either failure effect stays null, which isLoaded() reports, and the destructor still
    // closes the library.
    if (entry == nullptr || (effect = entry (minimalHost)) == nullptr)
        return;

    // Rate and block size are set before effMainsChanged switches processing on.
    effect->dispatcher (effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher (effect, effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
    effect->dispatcher (effect, effSetBlockSize, 0, blockSize, nullptr, 0.0f);
    effect->dispatcher (effect, effMainsChanged, 0, 1, nullptr, 0.0f);
}

DirectStandIn::~DirectStandIn()
{
    if (effect != nullptr)
    {
        effect->dispatcher (effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher (effect, effClose, 0, 0, nullptr, 0.0f);
    }

    // Closed only after effClose, since the effect's code lives in the library.
    if (library != nullptr)
        dlclose (library);

    delete events;
}

void DirectStandIn::addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int frame)
{
    // A full queue drops the message: with 2048 waiting, the next is ignored.
    if (events->numEvents >= maxEvents)
        return;

    auto& e = events->storage[events->numEvents++];
    e = {};
    e.type = kVstMidiType;
    e.byteSize = sizeof (VstMidiEvent);
    e.deltaFrames = frame;
    e.midiData[0] = (char) status;
    e.midiData[1] = (char) data1;
    e.midiData[2] = (char) data2;
}

void DirectStandIn::processBlock (int numFrames) noexcept
{
    // Needs a loaded effect, and numFrames no larger than the constructor's blockSize, the length
    // of both output buffers. Resetting the count keeps the same events from being sent again next
    // block.
    if (events->numEvents > 0)
    {
        effect->dispatcher (effect, effProcessEvents, 0, 0, events, 0.0f);
        events->numEvents = 0;
    }

    effect->processReplacing (effect, nullptr, outputs, numFrames);
}

float DirectStandIn::lastPeak() const noexcept
{
    // Reads the left channel only, over its whole buffer; a sample of -0.5 counts as 0.5.
    float peak = 0.0f;

    for (auto s : left)
        peak = std::max (peak, std::abs (s));

    return peak;
}
