// SPDX-License-Identifier: GPL-3.0-or-later
//
// The least a desktop program built on the framework needs to play the instrument: the JACK
// device "system" opened by the device manager, the instrument at ~/.vst/Fenlow.so loaded through
// the framework's VST format and played by the framework's own AudioProcessorPlayer, its editor as
// the content of a window titled as the host's. Nothing else: no timers, no watches, no MIDI.
// measure-process.sh runs it in place of the host (FENLOW_MEASURE_HOST), so that the host's idle
// cost is weighed against what the framework costs anyway.
//
// With FENLOW_MINIMAL_TEXT_FIELD=1 the title bar also holds one framework text field, as the
// host's tempo field: what such a field costs an idle program is then counted on both sides.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <iostream>

namespace
{
    class MinimalWindow final : public juce::DocumentWindow
    {
    public:
        MinimalWindow() : juce::DocumentWindow ("Fenlow Host", juce::Colours::lightgrey, closeButton)
        {
            formats.addDefaultFormats();

            juce::AudioDeviceManager::AudioDeviceSetup setup;
            setup.outputDeviceName = "system";
            setup.inputDeviceName = "system";
            setup.sampleRate = 48000.0;
            setup.bufferSize = 256;
            devices.setCurrentAudioDeviceType ("JACK", false);
            const auto error = devices.initialise (2, 2, nullptr, false, {}, &setup);

            if (error.isNotEmpty())
                std::cerr << "MinimalHost: " << error << std::endl;

            juce::PluginDescription description;
            description.pluginFormatName = "VST";
            description.fileOrIdentifier = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                               .getChildFile (".vst/Fenlow.so").getFullPathName();
            juce::String loadError;
            instrument = formats.createPluginInstance (description, 48000.0, 256, loadError);

            if (instrument == nullptr)
            {
                std::cerr << "MinimalHost: " << loadError << std::endl;
            }
            else
            {
                player.setProcessor (instrument.get());
                devices.addAudioCallback (&player);

                if (auto* editor = instrument->createEditorIfNeeded())
                    setContentNonOwned (editor, true);
            }

            if (juce::SystemStats::getEnvironmentVariable ("FENLOW_MINIMAL_TEXT_FIELD", {}) == "1")
            {
                textField.setText ("BPM: 120");
                Component::addAndMakeVisible (textField, -1);
                textField.setBounds (200, 2, 80, 22);
            }

            setUsingNativeTitleBar (false);
            setVisible (true);
        }

        ~MinimalWindow() override
        {
            clearContentComponent();
            devices.removeAudioCallback (&player);
            player.setProcessor (nullptr);

            if (instrument != nullptr)
                delete instrument->getActiveEditor();

            instrument.reset();
        }

        void closeButtonPressed() override  { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    private:
        juce::AudioDeviceManager devices;
        juce::AudioPluginFormatManager formats;
        juce::AudioProcessorPlayer player;
        std::unique_ptr<juce::AudioPluginInstance> instrument;
        juce::TextEditor textField;
    };

    class MinimalHostApplication final : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override    { return "FenlowMinimalHost"; }
        const juce::String getApplicationVersion() override { return "1"; }

        void initialise (const juce::String&) override      { window = std::make_unique<MinimalWindow>(); }
        void shutdown() override                            { window.reset(); }

    private:
        std::unique_ptr<MinimalWindow> window;
    };
}

START_JUCE_APPLICATION (MinimalHostApplication)
