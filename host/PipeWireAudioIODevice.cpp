// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireAudioIODevice.h"

#include "PipeWireClient.h"
#include "RealtimeAudioThread.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

namespace
{
    constexpr int bufferSizes[] = { 64, 128, 256, 512, 1024 };
    constexpr int openTimeoutMs = 3000;

    // Zero or a negative size means no preference and gives the default. Otherwise the closest
    // entry wins; the strict comparison keeps the earlier one on a tie, so with the table
    // ascending, 96 (32 away from both 64 and 128) gives 64, and 5000 gives 1024.
    int nearestBufferSize (int wanted)
    {
        if (wanted <= 0)
            return PipeWireAudioIODevice::defaultBufferSize;

        auto best = bufferSizes[0];

        for (auto size : bufferSizes)
            if (std::abs (size - wanted) < std::abs (best - wanted))
                best = size;

        return best;
    }
}

//==============================================================================
struct PipeWireAudioIODevice::StreamListener
{
    // The stream keeps pointers to both members while the listener is registered, so this object
    // must stay at one address until the hook is removed.
    spa_hook hook {};
    pw_stream_events events {};
};

PipeWireAudioIODevice::PipeWireAudioIODevice (const juce::String& deviceName, const juce::String& targetNode, int rate)
    : juce::AudioIODevice (deviceName, "PipeWire"),
      targetNodeName (targetNode),
      graphRate (rate > 0 ? rate : 48000)
{
}

PipeWireAudioIODevice::~PipeWireAudioIODevice()
{
    close();
}

juce::StringArray PipeWireAudioIODevice::getOutputChannelNames()
{
    return { "Left", "Right" };
}

juce::StringArray PipeWireAudioIODevice::getInputChannelNames()
{
    return {};
}

juce::Array<double> PipeWireAudioIODevice::getAvailableSampleRates()
{
    // The graph's own rate only: the instrument plays at it, nothing resamples.
    return { (double) graphRate };
}

juce::Array<int> PipeWireAudioIODevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;

    for (auto size : bufferSizes)
        sizes.add (size);

    return sizes;
}

//==============================================================================
juce::String PipeWireAudioIODevice::open (const juce::BigInteger&, const juce::BigInteger& outputChannels,
                                          double, int bufferSizeSamples)
{
    // Also clears what an earlier failed open left behind, since the error returns below keep the
    // client and perhaps the stream for the next close to destroy.
    close();
    lastError.clear();

    sampleRate = graphRate;
    bufferSize = nearestBufferSize (bufferSizeSamples);

    activeOutputs = outputChannels;
    // Drops every requested channel past the stereo pair. A mask with bits 0 to 3 set has highest
    // bit 3, so two bits are cleared from bit 2 on; an empty mask gives a length of zero.
    activeOutputs.setRange (numStreamChannels, juce::jmax (0, activeOutputs.getHighestBit() + 1 - numStreamChannels), false);
    numActiveOutputs = activeOutputs.countNumberOfSetBits();
    outputChannelOfBuffer.calloc (numStreamChannels);

    // Maps the callback's packed channels to their place in the interleaved frame: with only the
    // right channel active, buffer 0 goes to channel 1.
    for (int channel = 0, index = 0; channel < numStreamChannels; ++channel)
        if (activeOutputs[channel])
            outputChannelOfBuffer[index++] = channel;

    // At least one channel is allocated even when no output is active.
    renderBuffer.setSize (juce::jmax (1, numActiveOutputs), bufferSize);
    xruns = 0;

    // PipeWire's real-time module raises the data thread, which the player then leaves as it is;
    // benchmarks that compare against a thread of normal priority load the client without it.
    client = std::make_unique<PipeWireClient> ("PipeWire output", ! RealtimeAudioThread::isNormalPriorityAsked());
    // Until the end of open, serverLost returns without effect because `opened` is still false; a
    // loss in that time is caught by the isLost checks below.
    client->onLost = [this] { serverLost(); };

    if (! client->connect())
    {
        client.reset();
        return lastError = "No PipeWire server answers.";
    }

    PipeWireClient::ScopedLock lock (*client);

    auto* props = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio",
                                     PW_KEY_MEDIA_CATEGORY, "Playback",
                                     PW_KEY_MEDIA_ROLE, "Music",
                                     PW_KEY_APP_NAME, FENLOW_APPLICATION_NAME,
                                     PW_KEY_NODE_NAME, FENLOW_APPLICATION_NAME,
                                     nullptr);
    // This asks for a graph period, such as 256/48000, but does not guarantee it; process
    // therefore splits whatever it is given into blocks of at most bufferSize.
    pw_properties_setf (props, PW_KEY_NODE_LATENCY, "%d/%d", bufferSize, graphRate);
    pw_properties_setf (props, PW_KEY_NODE_RATE, "1/%d", graphRate);

    // Without a target the session manager links the stream to the default sink, and moves it
    // when the desktop's default changes.
    if (targetNodeName.isNotEmpty())
        pw_properties_set (props, PW_KEY_TARGET_OBJECT, targetNodeName.toRawUTF8());

    // The stream takes ownership of the properties, so they are not freed here, even on failure.
    stream = pw_stream_new (client->getCore(), FENLOW_APPLICATION_NAME, props);

    if (stream == nullptr)
        return lastError = "PipeWire refused to make a stream.";

    streamListener = std::make_unique<StreamListener>();
    streamListener->events.version = PW_VERSION_STREAM_EVENTS;
    streamListener->events.process = [] (void* data) { static_cast<PipeWireAudioIODevice*> (data)->process(); };
    streamListener->events.state_changed = [] (void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        static_cast<PipeWireAudioIODevice*> (data)->streamStateChanged (state, error);
    };
    pw_stream_add_listener (stream, &streamListener->hook, &streamListener->events, this);

    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = (uint32_t) graphRate;
    info.channels = numStreamChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;

    uint8_t podBuffer[1024];
    auto builder = SPA_POD_BUILDER_INIT (podBuffer, sizeof (podBuffer));
    const spa_pod* params[] = { spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info) };

    // MAP_BUFFERS gives process a plain memory pointer to write to, and RT_PROCESS has it called
    // on the real-time data thread, so nothing there may block.
    const auto flags = (pw_stream_flags) (PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    // Set before the connect call, so that a state reported from within that call is not
    // overwritten.
    streamState = PW_STREAM_STATE_CONNECTING;

    if (pw_stream_connect (stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
        return lastError = "PipeWire refused to connect the stream.";

    const auto deadline = client->deadlineAfter (openTimeoutMs);

    while (streamState.load() == PW_STREAM_STATE_CONNECTING && ! client->isLost())
        if (! client->waitForSignal (deadline))
            break;

    // Error and unconnected rank below connecting, which ranks below paused, so this one
    // comparison covers a refusal as well as a timeout.
    if (client->isLost() || streamState.load() < PW_STREAM_STATE_PAUSED)
        return lastError = "The PipeWire stream did not connect (no sink took it).";

    // Set last: from here on an error or disconnect counts as a lost device rather than a failed
    // open.
    opened = true;
    return {};
}

void PipeWireAudioIODevice::close()
{
    // The callback is taken back before the stream goes, so no block is still rendering into it
    // when the stream is destroyed.
    stop();
    opened = false;

    if (client == nullptr)
        return;

    {
        PipeWireClient::ScopedLock lock (*client);

        if (stream != nullptr)
        {
            // Removed first, so that destroying the stream does not call back into this device.
            spa_hook_remove (&streamListener->hook);
            pw_stream_destroy (stream);
            stream = nullptr;
        }
    }

    // Only after the scope above has ended, because the lock refers to the client.
    client.reset();
    streamListener.reset();
}

void PipeWireAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! isOpen() || newCallback == nullptr || newCallback == callback.load())
        return;

    stop();
    // The callback prepares itself before it is published; once the pointer is stored, the data
    // thread may call it at once.
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;
}

void PipeWireAudioIODevice::stop()
{
    if (auto* old = takeCallbackBack())
        old->audioDeviceStopped();
}

juce::AudioIODeviceCallback* PipeWireAudioIODevice::takeCallbackBack()
{
    // The exchange hands the pointer to one caller only, so stop and serverLost cannot both report
    // the same callback as stopped. Must not be reached from inside the audio callback:
    // `rendering` stays true until that returns, and the wait would never end.
    auto* old = callback.exchange (nullptr);

    // A block that took the callback before the exchange ends before the callback hears it
    // stopped. The data thread sets `rendering` before it reads the callback, so either it saw
    // the empty pointer or this sees it rendering.
    while (rendering.load())
        std::this_thread::yield();

    return old;
}

int PipeWireAudioIODevice::getOutputLatencyInSamples()
{
    if (client == nullptr || stream == nullptr)
        return bufferSize;

    pw_time time {};

    {
        PipeWireClient::ScopedLock lock (*client);

        // Without a usable time, as when the rate's denominator is still zero, the block size
        // alone is reported, which also avoids dividing by zero below.
        if (pw_stream_get_time_n (stream, &time, sizeof (time)) != 0 || time.rate.denom == 0)
            return bufferSize;
    }

    // The delay is counted at the rate the time reports, the graph's.
    const auto delayFrames = (int64_t) time.delay * graphRate * time.rate.num / time.rate.denom;
    // With a block of 256, a delay of 512 at rate 1/48000 on a 48000 graph and nothing buffered,
    // this gives 768. A negative delay counts as zero.
    return bufferSize + (int) juce::jmax ((int64_t) 0, delayFrames) + (int) time.buffered;
}

//==============================================================================
void PipeWireAudioIODevice::process()
{
    auto* buffer = pw_stream_dequeue_buffer (stream);

    if (buffer == nullptr)
    {
        xruns.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    auto& data = buffer->buffer->datas[0];
    auto* out = static_cast<float*> (data.data);

    if (out == nullptr)
    {
        // Given back unfilled, since a dequeued buffer that is never queued again would be lost to
        // the stream.
        pw_stream_queue_buffer (stream, buffer);
        return;
    }

    constexpr auto stride = (uint32_t) (numStreamChannels * sizeof (float));
    auto frames = data.maxsize / stride;

    // Zero means the server suggests no amount, and the whole buffer is filled.
    if (buffer->requested > 0)
        frames = juce::jmin (frames, (uint32_t) buffer->requested);

    // Must come before the callback is read, with both accesses sequentially consistent;
    // takeCallbackBack relies on that order.
    rendering = true;
    auto* target = callback.load();
    auto* const* channels = renderBuffer.getArrayOfWritePointers();

    // The callback never gets more than the bufferSize it was prepared for: 600 frames at 256
    // become blocks of 256, 256 and 88.
    for (uint32_t done = 0; done < frames;)
    {
        const auto block = (int) juce::jmin ((uint32_t) bufferSize, frames - done);
        auto* frame = out + done * numStreamChannels;

        if (target != nullptr)
        {
            renderBuffer.clear (0, block);
            target->audioDeviceIOCallbackWithContext (nullptr, 0, channels, numActiveOutputs, block, {});
        }

        // Silence goes in first, so that inactive channels, or both when there is no callback, do
        // not play old memory.
        for (int i = 0; i < block; ++i)
            for (int channel = 0; channel < numStreamChannels; ++channel)
                frame[i * numStreamChannels + channel] = 0.0f;

        if (target != nullptr)
            for (int index = 0; index < numActiveOutputs; ++index)
                for (int i = 0; i < block; ++i)
                    frame[i * numStreamChannels + outputChannelOfBuffer[index]] = channels[index][i];

        done += (uint32_t) block;
    }

    // From here takeCallbackBack may return and the callback may be destroyed, so `target` must
    // not be used below.
    rendering = false;

    data.chunk->offset = 0;
    data.chunk->stride = (int32_t) stride;
    data.chunk->size = frames * stride;
    pw_stream_queue_buffer (stream, buffer);
}

void PipeWireAudioIODevice::streamStateChanged (int state, const char*)
{
    streamState = state;
    // Wakes open, which waits for the state to leave connecting.
    pw_thread_loop_signal (client->getLoop(), false);

    // A stream that fails or is unlinked by the server after it played is lost as well.
    if (opened.load() && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED))
        serverLost();
}

void PipeWireAudioIODevice::serverLost()
{
    // Reads as closed first: the manager's broadcast of the stop then finds a dead device.
    if (! opened.exchange (false))
        return;

    if (auto* old = takeCallbackBack())
        old->audioDeviceStopped();
}
