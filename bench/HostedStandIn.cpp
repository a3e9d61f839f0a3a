// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostedStandIn.h"

#include "support/FakeAudioDevice.h"

HostedStandIn::HostedStandIn (const juce::File& plugin, double sampleRate, int size, double (*stampClock)() noexcept)
    : blockSize (size), device (std::make_unique<TestSupport::FakeAudioDevice> (sampleRate, size)), output (2, size)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    juce::PluginDescription description;
    description.pluginFormatName = "VST";
    description.fileOrIdentifier = plugin.getFullPathName();

    // A failure leaves instance null and the reason in loadError; the player is then never
    // touched.
    instance = formats.createPluginInstance (description, sampleRate, blockSize, loadError);

    if (instance == nullptr)
        return;

    if (stampClock != nullptr)
        player.stampClock = stampClock;

    // Called by hand, as the device itself is never started here: processBlock() drives the
    // callback instead.
    player.audioDeviceAboutToStart (device.get());
    player.setProcessor (instance.get());
    player.keyboardState.addListener (player.getOnScreenNoteListener());
}

HostedStandIn::~HostedStandIn()
{
    // Undoes the constructor's attachments, which exist only if the plug-in loaded. The player is
    // declared before instance and so outlives it, hence the processor is detached here first.
    if (instance != nullptr)
    {
        player.keyboardState.removeListener (player.getOnScreenNoteListener());
        player.setProcessor (nullptr);
        player.audioDeviceStopped();
    }
}
