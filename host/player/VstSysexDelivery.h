// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

//==============================================================================
/**
    Hands a VST 2.4 plug-in the events of a block that carries system exclusive messages, from a
    list of its own, so that the framework's VST wrapper never sees them.

    Why: the wrapper copies each system exclusive message into a `new` array (and deletes the one
    its slot held before) on the audio thread, at every block, however its list was sized. This
    list is made once; a system exclusive event points at the message's bytes in the block's own
    MIDI buffer, which stay put until the plug-in's block is over. The player then calls the
    wrapper's processBlock with no MIDI, so the plug-in gets a second, empty event list before the
    block: plug-ins gather events over every effProcessEvents call until their next block (hosts
    may send several), which is what the stand-in does too. Blocks without system exclusive keep
    the wrapper's own way, whose list the player never overfills (see the player's renderBlock()).

    Threads: prepared() on the message thread, after the plug-in was prepared and while no block
    plays it; deliver() on the audio thread. Fixed storage: nothing allocates, locks or blocks.
*/
class VstSysexDelivery final
{
public:
    VstSysexDelivery() = default;

    /** The most events deliver() hands over at once. */
    static constexpr int maxEvents = 256;

    /** Finds the plug-in's VST 2.4 effect, if the framework's VST format hosts it and it takes
        MIDI; otherwise deliver() leaves every block to the plug-in's own processBlock. */
    void prepared (const juce::AudioProcessor&);

    /** When the block's MIDI holds a message the wrapper would copy (over four bytes) and the
        plug-in is a VST 2.4 one, hands it all of them (at most maxEvents) and returns true: the
        caller must then give processBlock no MIDI. Otherwise does nothing and returns false. */
    bool deliver (const juce::MidiBuffer&) noexcept;

private:
    struct Slot
    {
        // Either kind of event, as the VST 2.4 layout has them (32 or 48 bytes).
        alignas (8) std::array<unsigned char, 48> bytes {};
    };

    // The layout of a VstEvents list with room for maxEvents pointers.
    struct EventList
    {
        std::int32_t numEvents = 0;
        std::intptr_t reserved = 0;
        std::array<void*, (size_t) maxEvents> events {};
    };

    void* effect = nullptr;     // the plug-in's AEffect, or null
    EventList list;
    std::array<Slot, (size_t) maxEvents> slots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VstSysexDelivery)
};
