// SPDX-License-Identifier: GPL-3.0-or-later
#include "MidiInputWatcher.h"

#include "host/player/TavimorPluginProcessorPlayer.h"

namespace
{
    constexpr const char* midiInputTag = "MIDIINPUT";

    bool contains (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
    {
        for (const auto& d : devices)
            if (d.identifier == identifier)
                return true;

        return false;
    }

    std::uint64_t bitFor (int noteNumber) noexcept   { return std::uint64_t (1) << (noteNumber & 63); }

    // Sequencer ports are named in printable text; control characters and the two that are no
    // characters at all come only from a damaged settings file.
    bool isNameAPortCanHave (const juce::String& name)
    {
        if (name.isEmpty())
            return false;

        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
            if (const auto c = *p; c < 0x20 || c == 0x7f || c == 0xfffe || c == 0xffff)
                return false;

        return true;
    }
}

//==============================================================================
MidiInputWatcher::Inputs MidiInputWatcher::Inputs::of (juce::AudioDeviceManager& manager)
{
    return { [] { return juce::MidiInput::getAvailableDevices(); },
             [&manager] (const juce::String& id) { return manager.isMidiInputDeviceEnabled (id); },
             [&manager] (const juce::String& id, bool enable) { manager.setMidiInputDeviceEnabled (id, enable); } };
}

//==============================================================================
MidiInputWatcher::MidiInputWatcher (juce::AudioDeviceManager& manager, TavimorPluginProcessorPlayer& playerToRelease,
                                    const juce::XmlElement* savedState, Inputs inputsToUse)
    : deviceManager (manager), player (playerToRelease), inputs (std::move (inputsToUse))
{
    // A name that no port can have (empty, or with characters a damaged file brought) is not
    // kept: it could never be found again, and would be written back as it came.
    if (savedState != nullptr)
        for (auto* entry : savedState->getChildWithTagNameIterator (midiInputTag))
            if (const auto name = entry->getStringAttribute ("name"); isNameAPortCanHave (name))
                remembered.push_back ({ { name, entry->getStringAttribute ("identifier") }, {} });

    lastAvailable = inputs.listAvailable();

    // The framework opens a saved input by its old numbers even when another program's port now
    // has them; that port was never ticked, so it is closed again and the keyboard found by name.
    for (const auto& saved : remembered)
        for (const auto& d : lastAvailable)
            if (d.identifier == saved.info.identifier && d.name != saved.info.name && inputs.isEnabled (d.identifier)
                && std::none_of (remembered.begin(), remembered.end(), [&d] (const auto& r) { return r.info.name == d.name; }))
                inputs.setEnabled (d.identifier, false);

    deviceManager.addMidiInputDeviceCallback ({}, this);
    deviceManager.addChangeListener (this);

    // Listening starts before the first look, so that no port that appears meanwhile is missed.
    announcements = std::make_unique<SequencerPortAnnouncements> ([this] { portsMayHaveChanged(); });
    update (true);
}

MidiInputWatcher::~MidiInputWatcher()
{
    // The announcement thread posts here; it goes first, then anything it posted.
    announcements.reset();
    cancelPendingUpdate();
    deviceManager.removeChangeListener (this);
    deviceManager.removeMidiInputDeviceCallback ({}, this);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> MidiInputWatcher::createStateXml()
{
    // Ticks changed in a dialog that is still open are taken in first.
    update (false);

    auto state = deviceManager.createStateXml();

    if (state == nullptr)
        return {};

    state->deleteAllChildElementsWithTagName (midiInputTag);

    for (const auto& r : remembered)
    {
        auto* entry = state->createNewChildElement (midiInputTag);
        entry->setAttribute ("name", r.info.name);
        entry->setAttribute ("identifier", r.info.identifier);
    }

    return state;
}

juce::Array<juce::MidiDeviceInfo> MidiInputWatcher::getRememberedInputs() const
{
    juce::Array<juce::MidiDeviceInfo> result;

    for (const auto& r : remembered)
        result.add (r.info);

    return result;
}

//==============================================================================
void MidiInputWatcher::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    const auto isSustain = message.isController() && message.getControllerNumber() == 64;
    const auto isAllNotesOff = message.isAllNotesOff() || message.isAllSoundOff();

    if (source == nullptr || ! (message.isNoteOnOrOff() || isSustain || isAllNotesOff))
        return;

    HeldNotes* held = nullptr;

    for (auto& h : heldNotes)
        if (h.source.load (std::memory_order_acquire) == source)
        {
            held = &h;
            break;
        }

    if (held == nullptr)
    {
        for (auto& h : heldNotes)
        {
            juce::MidiInput* expected = nullptr;

            if (h.source.compare_exchange_strong (expected, source, std::memory_order_acq_rel))
            {
                h.identifierHash.store (identifierHashOf (source), std::memory_order_release);
                held = &h;
                break;
            }
        }

        if (held == nullptr)
            return;
    }

    const auto channel = message.getChannel() - 1;

    if (isAllNotesOff)
    {
        held->notes[(size_t) channel * 2].store (0);
        held->notes[(size_t) channel * 2 + 1].store (0);
    }
    else if (isSustain)
    {
        const auto bit = std::uint32_t (1) << channel;

        if (message.getControllerValue() >= 64)
            held->sustain.fetch_or (bit);
        else
            held->sustain.fetch_and (~bit);
    }
    else
    {
        const auto note = message.getNoteNumber();
        auto& word = held->notes[(size_t) channel * 2 + (size_t) (note >> 6)];

        if (message.isNoteOn())
            word.fetch_or (bitFor (note));
        else
            word.fetch_and (~bitFor (note));
    }
}

void MidiInputWatcher::releaseNotesHeldBy (const juce::String& identifier)
{
    // Called once the input is closed, so its MIDI thread no longer marks anything here.
    const auto hash = identifier.hashCode64();
    const auto now = player.stampClock();

    for (auto& h : heldNotes)
    {
        if (h.source.load (std::memory_order_acquire) == nullptr || h.identifierHash.load() != hash)
            continue;

        // Through the player's own MIDI path: the instrument hears the releases in order after
        // the notes, and the keyboard state (and with it the on-screen keyboard) lets go too.
        for (int channel = 0; channel < 16; ++channel)
        {
            for (int half = 0; half < 2; ++half)
            {
                const auto bits = h.notes[(size_t) (channel * 2 + half)].exchange (0);

                for (int i = 0; i < 64; ++i)
                    if ((bits & bitFor (i)) != 0)
                        player.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (channel + 1, half * 64 + i)
                                                                       .withTimeStamp (now));
            }
        }

        const auto sustain = h.sustain.exchange (0);

        for (int channel = 0; channel < 16; ++channel)
            if ((sustain & (std::uint32_t (1) << channel)) != 0)
                player.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (channel + 1, 64, 0)
                                                               .withTimeStamp (now));

        h.identifierHash.store (0);
        h.source.store (nullptr, std::memory_order_release);
    }
}

//==============================================================================
void MidiInputWatcher::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update (false);
}

void MidiInputWatcher::handleAsyncUpdate()
{
    update (true);
}

void MidiInputWatcher::update (bool portsChanged)
{
    const auto available = inputs.listAvailable();

    // Whatever is ticked now is remembered under its present identifier.
    for (const auto& d : available)
    {
        if (! inputs.isEnabled (d.identifier))
            continue;

        auto* r = findRemembered (d);

        if (r == nullptr)
        {
            remembered.push_back ({ d, {} });
            r = &remembered.back();
        }

        r->info = d;
        r->openAs = d.identifier;
    }

    // An open input whose port went away stays remembered; one the player unticked is forgotten.
    for (auto it = remembered.begin(); it != remembered.end();)
    {
        const auto identifier = it->openAs;

        if (identifier.isEmpty())
        {
            ++it;
        }
        else if (! contains (available, identifier))
        {
            it->openAs.clear();
            inputs.setEnabled (identifier, false);
            releaseNotesHeldBy (identifier);
            ++it;
        }
        else if (! inputs.isEnabled (identifier))
        {
            releaseNotesHeldBy (identifier);
            it = remembered.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // A remembered keyboard whose port appeared is opened: by name, under its old numbers if it
    // has them, else under any numbers that no other remembered input is open under.
    if (portsChanged)
    {
        for (auto& r : remembered)
        {
            if (r.openAs.isNotEmpty())
                continue;

            const juce::MidiDeviceInfo* match = nullptr;

            for (const auto& d : available)
                if (d.name == r.info.name && ! inputs.isEnabled (d.identifier) && ! isOpenAsRemembered (d.identifier)
                    && (match == nullptr || d.identifier == r.info.identifier))
                    match = &d;

            if (match == nullptr)
                continue;

            inputs.setEnabled (match->identifier, true);

            if (inputs.isEnabled (match->identifier))
            {
                r.info = *match;
                r.openAs = match->identifier;
            }
        }
    }

    forgetDuplicateNames();

    // The device dialog lists the inputs again on the device manager's change message.
    if (available != lastAvailable)
    {
        lastAvailable = available;
        deviceManager.sendChangeMessage();
    }
}

void MidiInputWatcher::forgetDuplicateNames()
{
    // One keyboard is one entry, whatever numbers it had: an absent entry goes when another entry
    // of the same name is open, or came first. Two keyboards of one name are both kept while both
    // are open.
    for (size_t i = 0; i < remembered.size();)
    {
        const auto& r = remembered[i];
        bool duplicate = false;

        if (r.openAs.isEmpty())
            for (size_t j = 0; j < remembered.size() && ! duplicate; ++j)
                duplicate = j != i && remembered[j].info.name == r.info.name
                            && (j < i || remembered[j].openAs.isNotEmpty());

        if (duplicate)
            remembered.erase (remembered.begin() + (std::ptrdiff_t) i);
        else
            ++i;
    }
}

MidiInputWatcher::RememberedInput* MidiInputWatcher::findRemembered (const juce::MidiDeviceInfo& device)
{
    for (auto& r : remembered)
        if (r.openAs == device.identifier)
            return &r;

    for (auto& r : remembered)
        if (r.openAs.isEmpty() && r.info == device)
            return &r;

    for (auto& r : remembered)
        if (r.openAs.isEmpty() && r.info.name == device.name)
            return &r;

    return nullptr;
}

bool MidiInputWatcher::isOpenAsRemembered (const juce::String& identifier) const
{
    return std::any_of (remembered.begin(), remembered.end(), [&identifier] (const auto& r) { return r.openAs == identifier; });
}
