// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    A device type whose scans never hold the message thread for long. It wraps a type of its kind
    (the framework's ALSA or JACK type, the host's PipeWire type) and scans an object of that kind
    made afresh on a thread of its own; the caller of scanForDevices waits for that scan only until
    a deadline. A JACK scan opens a client of the server, an ALSA scan opens the PCMs of plug-ins
    that talk to a sound server, a PipeWire scan connects to PipeWire: each waits as long as a
    stopped (not dead) server keeps it waiting.

    A scan that ends in time becomes the type's list at once. One that outlives its deadline leaves
    the last good list in place (nothing, before the first one) and the type reads as not
    answering; no other scan starts while it runs, and when it ends at last its list is taken on the
    message thread and, if it differs from the one served, the type's listeners (the device
    manager) are told. Devices are made by the
    object whose scan listed them, which lives as long as this one does (a JACK device calls back
    into the type that made it).

    Message thread, apart from the scan's own thread, which shares only the scan with this object:
    a scan left stuck when this object goes ends, and deletes what it scanned, on its own.
*/
class BoundedScanDeviceType final : public juce::AudioIODeviceType,
                                    private juce::AudioIODeviceType::Listener,
                                    private juce::AsyncUpdater
{
public:
    /** makeType makes a new, unscanned object of the wrapped kind; it is called on the message
        thread. initialType is the first such object, scanned already or not. */
    BoundedScanDeviceType (std::unique_ptr<juce::AudioIODeviceType> initialType, bool initialTypeScanned,
                           std::function<std::unique_ptr<juce::AudioIODeviceType>()> makeType);
    ~BoundedScanDeviceType() override;

    /** How long scanForDevices waits for a scan, counted from the scan's start; the first scan
        (nothing listed yet, the host starting) is given longer. */
    static constexpr int scanDeadlineMs = 500;
    static constexpr int firstScanDeadlineMs = 3000;

    /** Starts a scan on its own thread, unless one is running; scanForDevices then waits for it
        until its deadline. Lets a caller scan several types at once. */
    void startScan();

    /** False while a scan runs past its deadline: the server did not answer. */
    bool isAnswering() const noexcept           { return answering; }

    /** Takes a type object of this kind that was scanned elsewhere (the reconnector's probe) as
        the type's list, without scanning again. */
    void adoptScannedType (std::unique_ptr<juce::AudioIODeviceType> scanned);

    /** Starts the scan of each of these types that is a BoundedScanDeviceType, then waits for them
        together, one scanDeadlineMs from now (also for a scan that hangs since before), so that a
        dialog waits one deadline at most whatever number of servers are stuck. Returns the names
        of the types that did not answer. */
    static juce::StringArray scanTogether (const juce::OwnedArray<juce::AudioIODeviceType>& types);

    //==============================================================================
    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    struct Scan;

    void audioDeviceListChanged() override;
    void handleAsyncUpdate() override;

    // Waits for the running scan until the deadline (a Time::getMillisecondCounterHiRes) and
    // takes its list if it ended; returns whether it did.
    bool finishScan (double deadline);
    bool takeFinishedScan();
    void makeCurrent (std::unique_ptr<juce::AudioIODeviceType> scanned);

    std::function<std::unique_ptr<juce::AudioIODeviceType>()> makeType;

    // The objects that made devices, kept while those devices may live, and the current one
    // last; this object listens to each of them.
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> servedTypes;
    juce::AudioIODeviceType* current = nullptr;
    bool currentScanned = false, currentMadeDevice = false;
    bool answering = true;

    // The scan that runs, shared with its thread; null between scans.
    std::shared_ptr<Scan> running;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoundedScanDeviceType)
};
