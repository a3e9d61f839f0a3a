// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuardedAudioDeviceType.h"

// Forwards scans and queries to the wrapped type and puts each device it creates inside a
// GuardedAudioIODevice. The manager sees only those wrappers, so getIndexOfDevice unwraps one
// before asking the wrapped type. List changes travel the other way, from the wrapped type through
// this object to its own listeners.
GuardedAudioDeviceType::GuardedAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToWrap, int goneAfterMs)
    : juce::AudioIODeviceType (typeToWrap->getTypeName()),
      wrapped (std::move (typeToWrap)),
      threadGoneAfterMs (goneAfterMs)
{
    wrapped->addListener (this);
}

GuardedAudioDeviceType::~GuardedAudioDeviceType()
{
    wrapped->removeListener (this);
}

void GuardedAudioDeviceType::scanForDevices()                                  { wrapped->scanForDevices(); }
juce::StringArray GuardedAudioDeviceType::getDeviceNames (bool wantInputNames) const { return wrapped->getDeviceNames (wantInputNames); }
int GuardedAudioDeviceType::getDefaultDeviceIndex (bool forInput) const         { return wrapped->getDefaultDeviceIndex (forInput); }
bool GuardedAudioDeviceType::hasSeparateInputsAndOutputs() const                { return wrapped->hasSeparateInputsAndOutputs(); }

int GuardedAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // The wrapped type knows only its own devices.
    auto* guarded = dynamic_cast<GuardedAudioIODevice*> (device);
    // A null or foreign device fails the cast and gives -1, as does a guarded one that no longer
    // holds a wrapped device.
    return guarded != nullptr && guarded->getWrappedDevice() != nullptr
         ? wrapped->getIndexOfDevice (guarded->getWrappedDevice(), asInput)
         : -1;
}

juce::AudioIODevice* GuardedAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    std::unique_ptr<juce::AudioIODevice> device (wrapped->createDevice (outputDeviceName, inputDeviceName));

    // The wrapper's constructor reads the name and type from the device, so null has to return
    // before it.
    if (device == nullptr)
        return nullptr;

    return new GuardedAudioIODevice (std::move (device), threadGoneAfterMs);
}

void GuardedAudioDeviceType::audioDeviceListChanged()
{
    callDeviceChangeListeners();
}
