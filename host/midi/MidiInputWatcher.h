// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SequencerPortAnnouncements.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TavimorPluginProcessorPlayer;

//==============================================================================
/**
    Keeps the MIDI inputs that the player enabled playing as keyboards come and go.

    The framework opens the saved inputs once, at start, and forgets an input that is absent then;
    an input that goes away stays "enabled" under its old client and port numbers and is never
    opened again. This remembers every input the player ticked, by name and last identifier, and:
    - opens a remembered input as soon as its port appears, found by identifier, else by name
      (a keyboard plugged in again gets new numbers);
    - when an open input's port goes away, closes it and releases every note it held down (and
      its sustain pedal), so that nothing keeps sounding and its keys go dark; it stays remembered;
    - forgets an input that the player unticks, and never enables one by itself;
    - writes the remembered inputs into the saved setup, each keyboard once, present or not;
    - sends the device manager's change message when the list of inputs changes, so that an open
      device dialog shows the new list.

    It learns of port changes from the sequencer's announcements (SequencerPortAnnouncements), or
    from anyone who calls portsMayHaveChanged().

    Threads: message thread, except handleIncomingMidiMessage (MIDI input threads: it only marks
    the notes each input holds, without allocating or locking) and portsMayHaveChanged (any).
*/
class MidiInputWatcher final : public juce::MidiInputCallback,
                               private juce::ChangeListener,
                               private juce::AsyncUpdater
{
public:
    /** What the watcher does to MIDI inputs. of() gives the framework's own, on a device manager;
        tests may put a list of their own in front of it. */
    struct Inputs
    {
        std::function<juce::Array<juce::MidiDeviceInfo>()> listAvailable;
        std::function<bool (const juce::String& identifier)> isEnabled;
        std::function<void (const juce::String& identifier, bool enable)> setEnabled;

        static Inputs of (juce::AudioDeviceManager& manager);
    };

    /** Takes over the inputs named in savedState (the device manager's "DEVICESETUP" element, may
        be null), after the device manager was initialised from it. */
    MidiInputWatcher (juce::AudioDeviceManager& manager, TavimorPluginProcessorPlayer& player,
                      const juce::XmlElement* savedState, Inputs inputs);
    ~MidiInputWatcher() override;

    /** The device manager's state with the remembered inputs in place of the framework's own
        MIDI input entries; null when the device manager has no state to give. */
    std::unique_ptr<juce::XmlElement> createStateXml();

    /** The inputs that will be opened whenever they are present, in the order they were learnt. */
    juce::Array<juce::MidiDeviceInfo> getRememberedInputs() const;

    /** The list of inputs is looked at again on the message thread. Any thread. */
    void portsMayHaveChanged()   { triggerAsyncUpdate(); }

    /** Marks the notes and the sustain pedal that each input holds down. The device manager
        calls it on the input's MIDI thread, beside the player; no allocation, no lock. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** How an input is told apart from the MIDI thread: a hash of its identifier, taken once per
        input. Tests that feed notes from stand-in inputs replace it before they do. */
    juce::int64 (*identifierHashOf) (juce::MidiInput*) = [] (juce::MidiInput* source)
    {
        // A copy of the input's own string: shared, not allocated.
        return source->getIdentifier().hashCode64();
    };

    /** How many inputs the watcher follows notes for at once; notes of further inputs are not
        released when those go away. */
    static constexpr size_t maxInputsFollowed = 32;

private:
    struct RememberedInput
    {
        juce::MidiDeviceInfo info;      // the name, and the identifier it had when last seen
        juce::String openAs;            // the identifier it is open under now, or empty
    };

    // The notes one input holds down, marked on its MIDI thread.
    struct HeldNotes
    {
        std::atomic<juce::MidiInput*> source { nullptr };
        std::atomic<juce::int64> identifierHash { 0 };
        std::array<std::atomic<std::uint64_t>, 16 * 2> notes {};
        std::atomic<std::uint32_t> sustain { 0 };
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleAsyncUpdate() override;

    // Brings the remembered inputs in line with the inputs of the moment. Opening is tried only
    // when the ports changed: an input that fails to open would otherwise be tried on every
    // change message, each attempt sending another.
    void update (bool portsChanged);
    void forgetDuplicateNames();
    void releaseNotesHeldBy (const juce::String& identifier);

    RememberedInput* findRemembered (const juce::MidiDeviceInfo& device);
    bool isOpenAsRemembered (const juce::String& identifier) const;

    juce::AudioDeviceManager& deviceManager;
    TavimorPluginProcessorPlayer& player;
    Inputs inputs;
    std::vector<RememberedInput> remembered;
    juce::Array<juce::MidiDeviceInfo> lastAvailable;
    std::array<HeldNotes, maxInputsFollowed> heldNotes;
    std::unique_ptr<SequencerPortAnnouncements> announcements;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiInputWatcher)
};
