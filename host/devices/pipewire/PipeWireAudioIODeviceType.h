// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    The PipeWire device type: plays straight into the desktop's PipeWire graph, at the graph's
    rate, with the latency the player picks, on PipeWire's own real-time data thread.

    Its outputs are "Default Output", which the session manager links to the desktop's default
    sink and moves when the default changes, and each sink by its description. Its inputs are
    "Default Input" (the desktop's default source), each source by its description, and each
    sink's monitor ("Monitor of" its description): what the graph plays there. It lists them
    only while a server answers and a session manager runs there (without one nothing would link
    the stream to a sink). Scanning connects to the server for a moment: on the thread of a
    BoundedScanDeviceType's scan or of the reconnector's probe, each with a type object of its
    own (the host's first scan, before the manager has it, on the message thread). Every other
    call on the message thread.
*/
class PipeWireAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    PipeWireAudioIODeviceType();
    ~PipeWireAudioIODeviceType() override;

    static constexpr const char* typeName = "PipeWire";
    static constexpr const char* defaultOutputName = "Default Output";
    static constexpr const char* defaultInputName = "Default Input";

    /** Whether a server answered the last scan (with or without a session manager). */
    bool serverAnswered() const noexcept        { return answered; }

    //==============================================================================
    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override   { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    bool answered = false;
    int graphRate = 48000;
    juce::StringArray outputNames;  // shown to the player
    juce::StringArray targetNames;  // the sinks' node names, by index in outputNames ("" follows the default)
    juce::StringArray inputNames;        // shown to the player
    juce::StringArray inputTargetNames;  // the sources' (or monitored sinks') node names, by index in inputNames
    juce::Array<bool> inputIsMonitor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireAudioIODeviceType)
};
