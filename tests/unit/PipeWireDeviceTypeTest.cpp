// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/HostAudioDeviceTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    juce::StringArray typeNames (juce::AudioDeviceManager& manager)
    {
        juce::StringArray names;

        for (auto* type : manager.getAvailableDeviceTypes())
            names.add (type->getTypeName());

        return names;
    }
}

// Where no PipeWire server answers (a runtime folder without its socket), the PipeWire type is
// not offered, and the framework's own types are there as they would be without the host's.
TEST (PipeWireDeviceType, IsNotOfferedWhereNoServerAnswersAndLeavesTheFrameworksTypes)
{
    const juce::TemporaryFile runtimeFolder;
    ASSERT_TRUE (runtimeFolder.getFile().createDirectory());
    setenv ("XDG_RUNTIME_DIR", runtimeFolder.getFile().getFullPathName().toRawUTF8(), 1);
    unsetenv ("PIPEWIRE_REMOTE");
    unsetenv ("PIPEWIRE_RUNTIME_DIR");

    juce::AudioDeviceManager withoutHostTypes;
    const auto frameworkTypes = typeNames (withoutHostTypes);

    for (const auto noSavedSetup : { true, false })
    {
        juce::AudioDeviceManager manager;
        HostAudioDeviceTypes::addTo (manager, noSavedSetup);

        EXPECT_EQ (typeNames (manager), frameworkTypes) << "no saved setup: " << noSavedSetup;
        EXPECT_FALSE (typeNames (manager).contains ("PipeWire"));
    }

    EXPECT_EQ (HostAudioDeviceTypes::create ("PipeWire")->getTypeName(), "PipeWire");
    EXPECT_EQ (HostAudioDeviceTypes::create ("ALSA"), nullptr);
}
