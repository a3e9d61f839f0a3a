// SPDX-License-Identifier: GPL-3.0-or-later
#include "VstSysexDelivery.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstddef>
#include <cstring>

namespace
{
    // Hands a block's MIDI straight to a VST 2.4 plug-in when a message in it is longer than four
    // bytes. prepared() finds the plug-in's AEffect and deliver() sends through it, so prepared()
    // has to run again whenever the plug-in changes. A false from deliver() means that nothing was
    // sent.
    static_assert (sizeof (VstMidiEvent) <= 48 && sizeof (VstMidiSysexEvent) <= 48);
    static_assert (offsetof (VstEvents, events) == 16);

    // The framework's wrapper passes messages of up to four bytes as short events, and copies
    // longer ones into system exclusive events.
    constexpr int longestShortEvent = 4;

    struct EffectFinder final : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }

        AEffect* effect = nullptr;
    };
}

void VstSysexDelivery::prepared (const juce::AudioProcessor& processor)
{
    // Cleared first, so that a processor which yields no effect cannot leave the previous
    // plug-in's pointer in use.
    effect = nullptr;

    if (auto* instance = dynamic_cast<const juce::AudioPluginInstance*> (&processor); instance != nullptr && processor.acceptsMidi())
    {
        EffectFinder finder;
        instance->getExtensions (finder);
        effect = finder.effect;
    }
}

bool VstSysexDelivery::deliver (const juce::MidiBuffer& midi) noexcept
{
    if (effect == nullptr)
        return false;

    auto hasLong = false;
    auto count = 0;

    for (const auto event : midi)
    {
        hasLong = hasLong || event.numBytes > longestShortEvent;
        ++count;
    }

    // The block goes whole or not at all: two notes and one ten-byte message make three events
    // here, while three notes alone return false.
    if (! hasLong || count > maxEvents)
        return false;

    auto n = 0;

    for (const auto event : midi)
    {
        auto* slot = slots[(size_t) n].bytes.data();
        // Fields not set below must read as zero, as must the fourth data byte of a three-byte
        // note.
        std::memset (slot, 0, sizeof (Slot));

        if (event.numBytes > longestShortEvent)
        {
            auto* e = reinterpret_cast<VstMidiSysexEvent*> (slot);
            e->type = kVstSysExType;
            e->byteSize = (VstInt32) sizeof (VstMidiSysexEvent);
            e->deltaFrames = event.samplePosition;
            e->dumpBytes = event.numBytes;
            // Points into the buffer without copying, so midi must stay unchanged until the
            // dispatcher returns.
            e->sysexDump = const_cast<char*> (reinterpret_cast<const char*> (event.data));
        }
        else
        {
            auto* e = reinterpret_cast<VstMidiEvent*> (slot);
            e->type = kVstMidiType;
            e->byteSize = (VstInt32) sizeof (VstMidiEvent);
            e->deltaFrames = event.samplePosition;
            std::memcpy (e->midiData, event.data, (size_t) event.numBytes);
        }

        list.events[(size_t) n++] = slot;
    }

    static_assert (offsetof (EventList, events) == offsetof (VstEvents, events));
    list.numEvents = n;
    auto* vst = static_cast<AEffect*> (effect);
    vst->dispatcher (vst, effProcessEvents, 0, 0, &list, 0.0f);
    return true;
}
