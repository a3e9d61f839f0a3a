// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioBlockClock.h"
#include "DeviceProgress.h"
#include "DropoutCount.h"
#include "MidiMessageQueue.h"
#include "PlayerFaultReporter.h"
#include "RealtimeAudioThread.h"
#include "VstSysexDelivery.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <bitset>
#include <optional>
#include <vector>

//==============================================================================
/**
    Plays one plug-in on the audio device, with the host's play head and the keyboard state that
    the on-screen keyboard shows and plays.

    Design: the player is its own device callback, MIDI input callback and play head; it does
    what the framework's processor player does for a plug-in (prepares it for the running device's
    rate, block size and channels in setProcessor() and when a device starts, releases it when the
    device stops or another takes its place), with its own lock ordering those changes against
    the device callback. The callback only tries that lock: while the message thread changes the
    plug-in, a block plays silence rather than waiting.

    Threads (the message thread's calls are asserted in Debug builds):
    - message thread: construction, destruction, setProcessor(), the device start and stop
      notifications, tempo writes, listener changes. A device that stops on a thread of its own
      (a PipeWire stream or a JACK client whose server went away, from the server's thread with
      the server's lock held) has the player play silence from that moment; the rest of the stop
      (the plug-in released, the dropouts counted) is posted to the message thread, and done
      there before anything else the player is asked (a start, a plug-in, a loss), so that no
      plug-in is released on a server's thread, where a request it makes of the host could wait
      for the message thread while that waits for the server's lock;
    - audio device thread: the device callback, and getPosition() from inside the plug-in's
      processing;
    - MIDI input threads: handleIncomingMidiMessage().

    Every message from a MIDI device reaches the plug-in exactly once, in arrival order; the
    keyboard state only follows the notes so that the on-screen keyboard can light them. Notes
    played on the on-screen keyboard reach the plug-in through getOnScreenNoteListener(), which
    the owner attaches to keyboardState while a plug-in is loaded.

    Device MIDI is placed by its arrival: each message is stamped with stampClock() as it
    reaches handleIncomingMidiMessage(), whatever stamp the input gave it (the framework's ALSA
    input stamps in whole milliseconds of a 32-bit counter that wraps after 49.7 days), so that
    messages and blocks are timed by one clock. A message that arrived while block n was being
    played out reaches the plug-in in block n + 1, at the sample offset its arrival gives (one
    block of latency, no jitter beyond rounding). On-screen notes are stamped by the same clock.

    No note is left sounding when processing restarts: after the plug-in is prepared (a device
    started, or the plug-in was set), its first block begins by releasing every note it was sent
    and not yet released, and the sustain pedal of every channel that holds it down. Messages that
    waited in the queue while no device ran are dropped; the releases among them are covered.

    The plug-in is never handed more samples than it was prepared for: when a device delivers a
    larger block than it announced (a JACK server's period changed under a running host), the
    block is played in chunks of the prepared size, with its MIDI split by sample position.

    Channels: the plug-in's outputs lie on the device's outputs in order, as the framework's player
    lays them, however many either side has (buffers for all of them are made when the plug-in is
    prepared). One departure: a mono plug-in (one output) is heard on the device's first two
    outputs, in the middle, as a mixer places a mono source, rather than on the left only.

    What reaches the device is finite: a sample the plug-in wrote as NaN or infinity (a filter
    that blew up) is played as 0, since one such sample poisons the whole mix of a sound server's
    output; finite samples pass untouched. Blocks that had one are counted
    (getNumNonFiniteBlocks()), and, like dropped MIDI, told on standard error from the message
    thread (PlayerFaultReporter).

    After a device has started, nothing on the audio or MIDI threads allocates or waits for a
    lock of ours, from a plug-in's very first block on, the framework's VST wrapper included: the
    plug-in is handed at most 256 events a call (what the wrapper's list holds), a VST 2.4
    plug-in gets blocks with system exclusive from the player's own event list
    (VstSysexDelivery), and the plug-in plays into a buffer made when it was prepared. The one
    allocation left is the wrapper's own, for plug-ins with 32 channels or more: a list of their
    channel pointers at every block (see tests/realtime).

    The player plays single precision only, and sends no MIDI output.
*/
class TavimorPluginProcessorPlayer final : public juce::AudioIODeviceCallback,
                                           public juce::MidiInputCallback,
                                           public juce::AudioPlayHead,
                                           private juce::AsyncUpdater
{
public:
    TavimorPluginProcessorPlayer();
    ~TavimorPluginProcessorPlayer() override;

    //==============================================================================
    /** Message thread. Makes this player the plug-in's play head, prepares it for the running
        device (if one runs), makes it the one the device plays, and releases the one before
        (which loses its play head). The caller keeps ownership; null stops playing. */
    void setProcessor (juce::AudioProcessor* processorToPlay);

    juce::AudioProcessor* getCurrentProcessor() const noexcept { return processor; }

    /** Message thread, without waiting: from the next block on, the device plays silence and the
        plug-in is not called, until setProcessor() is called again. For a caller about to take
        the device's callback lock between two blocks: a plug-in that needs longer than a block
        keeps the device in its callback (and that lock taken) all but an instant of each period. */
    void stopCallingProcessor() noexcept        { processorCallsStopped.store (true, std::memory_order_relaxed); }

    //==============================================================================
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                           int numInputChannels,
                                           float* const* outputChannelData,
                                           int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;

    /** Message thread, or the device's own thread when it stopped by itself (see above). */
    void audioDeviceStopped() override;

    /** Lets go of the plug-in's processing when the device went away without stopping (a server
        that vanished, a stalled device that the host closed): the plug-in is suspended with the
        notes it held, as a stop would have done. Message thread, while no device calls the player;
        nothing happens when the device did stop. */
    void audioDeviceLost();

    juce::Optional<PositionInfo> getPosition() const override;

    //==============================================================================
    /** The listener that forwards notes played on the on-screen keyboard (keyboardState.noteOn /
        noteOff on the message thread) into the player's MIDI queue, beside device MIDI. Notes
        that the state learns from MIDI devices are not forwarded: the device message itself is
        queued.
    */
    juce::MidiKeyboardState::Listener* getOnScreenNoteListener() noexcept;

    /** Whether the thread of the running device was made real-time, or why not. Any thread. */
    RealtimeAudioThread::Outcome getRealtimeOutcome() const noexcept { return realtimeThread.getOutcome(); }

    /** Blocks lost since the player was made: the device's own under-runs, or callbacks more
        than a period late; a stalled device's turns are none. Message thread. */
    std::uint64_t getNumDropouts() const { return dropouts.getNumDropouts (progress.getVerdict()); }

    /** The blocks and frames devices have asked this player for, and their starts and stops:
        what the stall watch judges a device by. Any thread. */
    const DeviceProgress& getDeviceProgress() const noexcept { return progress; }

    /** The same, for the stall watch, which leaves its verdict on the device there. */
    DeviceProgress& getDeviceProgress() noexcept { return progress; }

    /** MIDI messages lost on the way to the audio thread: the queue was full, or a system
        exclusive message was too long for a block to carry. Any thread. */
    std::uint64_t getNumDroppedMidiMessages() const noexcept { return midiQueue->getNumDropped(); }

    /** Device blocks in which the plug-in wrote a NaN or an infinity to an output that the device
        plays (each such sample was played as 0). Any thread. */
    std::uint64_t getNumNonFiniteBlocks() const noexcept { return numNonFiniteBlocks.load (std::memory_order_relaxed); }

    //==============================================================================
    /** The host's transport: only the tempo changes; the rest describes a 4/4 transport that
        stands still at position zero.

        The tempo is written on the message thread and read on the audio thread. Nothing is
        ordered against it, so relaxed loads and stores of the whole double are enough.
    */
    struct Transport
    {
        std::atomic<double> bpm { 120.0 };

        static constexpr int timeSigNumerator = 4;
        static constexpr int timeSigDenominator = 4;
    };

    Transport positionInfo;
    juce::MidiKeyboardState keyboardState;

    /** Seconds on the clock that times blocks and stamps every MIDI message as it arrives: the
        framework's high-resolution millisecond counter (CLOCK_MONOTONIC, never wrapping). Read on
        the audio thread, the MIDI input threads, the message thread (on-screen notes) and in
        audioDeviceAboutToStart(); tests that play blocks in virtual time replace it before a
        device starts.
    */
    double (*stampClock)() noexcept = &monotonicSeconds;

    /** The stamp clock as made: CLOCK_MONOTONIC in seconds. While it is the player's clock, a
        callback reads the clock once at its start, for its block time and its measured length. */
    static double monotonicSeconds() noexcept   { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

private:
    // Lets go of the device's format and the plug-in's processing; a device that stopped is
    // asked for its own count of dropouts (one that stopped on its own thread was asked there),
    // a lost one is not.
    enum class Ending { stopped, stoppedOnItsThread, lost };
    void releaseDevice (Ending);

    // Message thread: the rest of a stop that a device made on its own thread.
    void handleAsyncUpdate() override;

    class OnScreenNoteForwarder;

    void prepare (juce::AudioProcessor&);
    std::optional<juce::AudioProcessor::BusesLayout> mostSuitableLayout (const juce::AudioProcessor&) const;
    void collectBlockMidi (int numSamples, double blockStartSeconds, double learntRate, bool pluginPlays) noexcept;
    void appendReleasesOfHeldNotes() noexcept;
    void followSentMessage (const juce::uint8* data, int numBytes) noexcept;
    bool renderBlock (juce::AudioProcessor&, const float* const* inputs, int numInputs,
                      float* const* outputs, int numOutputs, int numSamples) noexcept;
    bool renderChunk (juce::AudioProcessor&, juce::MidiBuffer&,
                      const float* const* inputs, int numInputs,
                      float* const* outputs, int numOutputs,
                      int startSample, int numSamples) noexcept;

    // Makes the device's thread real-time at its first callback.
    RealtimeAudioThread realtimeThread;
    // Blocks lost over the run; told on standard error when the player goes.
    DropoutCount dropouts;
    // Every callback's frames, and the device's starts and stops, for the stall watch.
    DeviceProgress progress;

    // Set on the device's thread when it stopped there, until the message thread has done the
    // rest of the stop; the callback plays silence meanwhile. The device's count of dropouts as
    // read when it stopped: by the time the message thread gets to it the device may be gone.
    std::atomic<bool> stoppedOnDeviceThread { false };
    std::atomic<int> xrunsAtDeviceThreadStop { 0 };

    // Set by stopCallingProcessor(), cleared by setProcessor().
    std::atomic<bool> processorCallsStopped { false };

    std::unique_ptr<MidiMessageQueue> midiQueue;
    std::atomic<std::uint64_t> numNonFiniteBlocks { 0 };
    std::unique_ptr<PlayerFaultReporter> faultReporter;
    std::unique_ptr<OnScreenNoteForwarder> onScreenNotes;

    // Orders the message thread's changes (plug-in, device format) against the device callback,
    // which only tries it. Everything below is written under it.
    juce::CriticalSection lock;
    juce::AudioProcessor* processor = nullptr;
    bool processorIsPrepared = false;
    double sampleRate = 0.0;
    int preparedBlockSize = 0;
    int deviceInputs = 0, deviceOutputs = 0;

    // The device that announced its start, until it stops; written on the message thread before
    // its first callback, read on its thread when it stops there.
    juce::AudioIODevice* runningDevice = nullptr;

    // Audio thread while a device runs, else the message thread under the lock; all sized before
    // the device starts, so the callback never allocates.
    double previousBlockStartSeconds = 0.0;
    AudioBlockClock blockClock;
    bool releaseHeldNotesFirst = false;
    std::bitset<16 * 128> notesSounding;        // sent to the plug-in and not released since
    std::bitset<16> sustainDown;
    juce::MidiBuffer blockMidi, chunkMidi;
    juce::MidiBuffer carriedMidi;               // what a block could not hand over, for the next

    // Grown on the message thread; handed to the audio thread in exchange for the small buffer
    // that a newly attached plug-in's first block brings back (see renderChunk()).
    juce::MidiBuffer reserveMidi;
    bool takeReserveAfterFirstBlock = false;

    // Hands the prepared plug-in the blocks that carry system exclusive, when it is a VST 2.4 one.
    VstSysexDelivery sysexDelivery;
    // What the framework's wrapper is given in their place: no MIDI, full-sized (it joins the
    // rotation of buffers described in renderChunk()).
    juce::MidiBuffer noMidi;

    // What the prepared plug-in plays into: all its channels, of the prepared block size.
    juce::AudioBuffer<float> pluginChannels;
    int preparedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavimorPluginProcessorPlayer)
};
