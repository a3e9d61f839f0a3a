// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireAudioIODevice.h"

#include "PipeWireClient.h"
#include "host/player/RealtimeAudioThread.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <unistd.h>

namespace
{
    constexpr int bufferSizes[] = { 64, 128, 256, 512, 1024 };
    constexpr int openTimeoutMs = 3000;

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
    spa_hook hook {};
    pw_stream_events events {};
};

PipeWireAudioIODevice::PipeWireAudioIODevice (const Endpoints& ends, int rate)
    : juce::AudioIODevice (ends.outputName.isNotEmpty() ? ends.outputName : ends.inputName, "PipeWire"),
      endpoints (ends),
      graphRate (rate > 0 ? rate : 48000)
{
}

PipeWireAudioIODevice::~PipeWireAudioIODevice()
{
    close();
}

juce::StringArray PipeWireAudioIODevice::getOutputChannelNames()
{
    return endpoints.outputName.isEmpty() ? juce::StringArray() : juce::StringArray ({ "Left", "Right" });
}

juce::StringArray PipeWireAudioIODevice::getInputChannelNames()
{
    return endpoints.inputName.isEmpty() ? juce::StringArray() : juce::StringArray ({ "Left", "Right" });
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
namespace
{
    // The callback's channels: the chosen ones among the stream's, in order.
    int mapChannels (juce::BigInteger& chosen, juce::HeapBlock<int>& streamChannelOfIndex, int numStreamChannels)
    {
        chosen.setRange (numStreamChannels, juce::jmax (0, chosen.getHighestBit() + 1 - numStreamChannels), false);
        streamChannelOfIndex.calloc ((size_t) numStreamChannels);
        int index = 0;

        for (int channel = 0; channel < numStreamChannels; ++channel)
            if (chosen[channel])
                streamChannelOfIndex[index++] = channel;

        return index;
    }
}

juce::String PipeWireAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                          double, int bufferSizeSamples)
{
    close();
    lastError.clear();

    if (endpoints.outputName.isEmpty())
        return lastError = "This PipeWire device has no output to play into.";

    sampleRate = graphRate;
    bufferSize = nearestBufferSize (bufferSizeSamples);

    activeOutputs = outputChannels;
    numActiveOutputs = mapChannels (activeOutputs, outputChannelOfBuffer, numStreamChannels);
    activeInputs = endpoints.inputName.isEmpty() ? juce::BigInteger() : inputChannels;
    numActiveInputs = mapChannels (activeInputs, inputChannelOfBuffer, numStreamChannels);

    renderBuffer.setSize (juce::jmax (1, numActiveOutputs), bufferSize);
    inputBuffer.setSize (juce::jmax (1, numActiveInputs), bufferSize);
    inputBuffer.clear();
    capturedFrames.setSize (numActiveInputs > 0 ? numStreamChannels : 1, numActiveInputs > 0 ? fifoFrames : 1);
    captured.reset();
    cycleFrames = 0;
    xruns = 0;

    // PipeWire's real-time module raises the data thread, which the player then leaves as it is;
    // benchmarks that compare against a thread of normal priority load the client without it.
    client = std::make_unique<PipeWireClient> ("PipeWire output", ! RealtimeAudioThread::isNormalPriorityAsked());
    client->onLost = [this] { serverLost(); };

    if (! client->connect())
    {
        client.reset();
        return lastError = "No PipeWire server answers.";
    }

    PipeWireClient::ScopedLock lock (*client);
    streamState = PW_STREAM_STATE_CONNECTING;
    captureState = numActiveInputs > 0 ? PW_STREAM_STATE_CONNECTING : PW_STREAM_STATE_STREAMING;

    stream = makeStream (false);

    if (stream == nullptr)
        return lastError = "PipeWire refused to make or connect the stream.";

    // Without inputs chosen no capture stream is made: nothing is taken from any source.
    if (numActiveInputs > 0)
    {
        capture = makeStream (true);

        if (capture == nullptr)
            return lastError = "PipeWire refused to make or connect the capture stream.";
    }

    const auto deadline = client->deadlineAfter (openTimeoutMs);

    while ((streamState.load() == PW_STREAM_STATE_CONNECTING || captureState.load() == PW_STREAM_STATE_CONNECTING)
           && ! client->isLost())
        if (! client->waitForSignal (deadline))
            break;

    if (client->isLost() || streamState.load() < PW_STREAM_STATE_PAUSED)
        return lastError = "The PipeWire stream did not connect (no sink took it).";

    if (captureState.load() < PW_STREAM_STATE_PAUSED)
        return lastError = "The PipeWire capture stream did not connect.";

    opened = true;
    return {};
}

pw_stream* PipeWireAudioIODevice::makeStream (bool isCapture)
{
    auto* props = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio",
                                     PW_KEY_MEDIA_CATEGORY, isCapture ? "Capture" : "Playback",
                                     PW_KEY_MEDIA_ROLE, "Music",
                                     PW_KEY_APP_NAME, FENLOW_APPLICATION_NAME,
                                     PW_KEY_NODE_NAME, FENLOW_APPLICATION_NAME,
                                     nullptr);
    // Both streams ask for the same latency at the graph's rate, and share a group, which
    // PipeWire always schedules under one driver: the same quantum in the same cycle, whatever
    // clocks the sink and the source have of their own.
    pw_properties_setf (props, PW_KEY_NODE_LATENCY, "%d/%d", bufferSize, graphRate);
    pw_properties_setf (props, PW_KEY_NODE_RATE, "1/%d", graphRate);
    pw_properties_setf (props, PW_KEY_NODE_GROUP, "%s-%d-%p", FENLOW_APPLICATION_NAME, (int) getpid(), (void*) this);

    // Without a target the session manager links the stream to the default sink (or source),
    // and moves it when the desktop's default changes.
    const auto& target = isCapture ? endpoints.inputNodeName : endpoints.outputNodeName;

    if (target.isNotEmpty())
        pw_properties_set (props, PW_KEY_TARGET_OBJECT, target.toRawUTF8());

    if (isCapture && endpoints.inputIsSinkMonitor)
        pw_properties_set (props, PW_KEY_STREAM_CAPTURE_SINK, "true");

    auto* made = pw_stream_new (client->getCore(), FENLOW_APPLICATION_NAME, props);

    if (made == nullptr)
        return nullptr;

    auto& listener = isCapture ? captureListener : streamListener;
    listener = std::make_unique<StreamListener>();
    listener->events.version = PW_VERSION_STREAM_EVENTS;

    if (isCapture)
    {
        listener->events.process = [] (void* data) { static_cast<PipeWireAudioIODevice*> (data)->processCapture(); };
        listener->events.state_changed = [] (void* data, pw_stream_state, pw_stream_state state, const char*)
        {
            static_cast<PipeWireAudioIODevice*> (data)->captureStateChanged (state);
        };
    }
    else
    {
        listener->events.process = [] (void* data) { static_cast<PipeWireAudioIODevice*> (data)->process(); };
        listener->events.state_changed = [] (void* data, pw_stream_state, pw_stream_state state, const char* error)
        {
            static_cast<PipeWireAudioIODevice*> (data)->streamStateChanged (state, error);
        };
    }

    pw_stream_add_listener (made, &listener->hook, &listener->events, this);

    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = (uint32_t) graphRate;
    info.channels = numStreamChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;

    uint8_t podBuffer[1024];
    auto builder = SPA_POD_BUILDER_INIT (podBuffer, sizeof (podBuffer));
    const spa_pod* params[] = { spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info) };

    const auto flags = (pw_stream_flags) (PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);

    if (pw_stream_connect (made, isCapture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
    {
        // Kept, so that close() removes its listener and destroys it with the rest.
        (isCapture ? capture : stream) = made;
        return nullptr;
    }

    return made;
}

void PipeWireAudioIODevice::close()
{
    stop();
    opened = false;

    if (client == nullptr)
        return;

    {
        PipeWireClient::ScopedLock lock (*client);

        // The capture goes first: the output's process reads what it leaves. Each stream is
        // disconnected before its hook goes: disconnecting takes the stream off the data thread
        // (PipeWire waits there until a process in progress has returned), so no process runs
        // on a listener that is being removed.
        for (auto* which : { &capture, &stream })
        {
            if (*which != nullptr)
            {
                pw_stream_disconnect (*which);
                spa_hook_remove (&(which == &capture ? captureListener : streamListener)->hook);
                pw_stream_destroy (*which);
                *which = nullptr;
            }
        }
    }

    client.reset();
    captureListener.reset();
    streamListener.reset();
}

void PipeWireAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! isOpen() || newCallback == nullptr || newCallback == callback.load())
        return;

    stop();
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
    return streamLatency (stream);
}

int PipeWireAudioIODevice::getInputLatencyInSamples()
{
    return capture != nullptr ? streamLatency (capture) : 0;
}

int PipeWireAudioIODevice::streamLatency (pw_stream* which)
{
    // As the framework's own types count it: the delay beyond the callback's own block.
    if (client == nullptr || which == nullptr)
        return 0;

    pw_time time {};

    {
        PipeWireClient::ScopedLock lock (*client);

        if (pw_stream_get_time_n (which, &time, sizeof (time)) != 0 || time.rate.denom == 0)
            return 0;
    }

    // The delay is counted at the rate the time reports, the graph's. A graph that runs a larger
    // quantum than the chosen buffer (another client asked for more) holds a whole cycle.
    const auto delayFrames = (int64_t) time.delay * graphRate * time.rate.num / time.rate.denom;
    const auto largerCycle = juce::jmax (0, cycleFrames.load (std::memory_order_relaxed) - bufferSize);
    return (int) juce::jmax ((int64_t) 0, delayFrames) + (int) time.buffered + largerCycle;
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
        pw_stream_queue_buffer (stream, buffer);
        return;
    }

    constexpr auto stride = (uint32_t) (numStreamChannels * sizeof (float));
    auto frames = data.maxsize / stride;

    if (buffer->requested > 0)
        frames = juce::jmin (frames, (uint32_t) buffer->requested);

    cycleFrames.store ((int) frames, std::memory_order_relaxed);

    // At most two cycles' input waits here (one, in the same graph cycle): what came in before
    // that (while no callback took it, or a capture that ran twice) is dropped, so the input's
    // delay never grows.
    if (numActiveInputs > 0)
    {
        const auto excess = captured.getNumReady() - 2 * (int) frames;

        if (excess > 0)
            captured.finishedRead (excess);
    }

    rendering = true;
    auto* target = callback.load();
    auto* const* channels = renderBuffer.getArrayOfWritePointers();

    for (uint32_t done = 0; done < frames;)
    {
        const auto block = (int) juce::jmin ((uint32_t) bufferSize, frames - done);
        auto* frame = out + done * numStreamChannels;

        if (target != nullptr)
        {
            renderBuffer.clear (0, block);

            if (numActiveInputs > 0)
                takeInput (block);

            target->audioDeviceIOCallbackWithContext (inputBuffer.getArrayOfReadPointers(), numActiveInputs,
                                                      channels, numActiveOutputs, block, {});
        }

        for (int i = 0; i < block; ++i)
            for (int channel = 0; channel < numStreamChannels; ++channel)
                frame[i * numStreamChannels + channel] = 0.0f;

        if (target != nullptr)
            for (int index = 0; index < numActiveOutputs; ++index)
                for (int i = 0; i < block; ++i)
                    frame[i * numStreamChannels + outputChannelOfBuffer[index]] = channels[index][i];

        done += (uint32_t) block;
    }

    rendering = false;

    data.chunk->offset = 0;
    data.chunk->stride = (int32_t) stride;
    data.chunk->size = frames * stride;
    pw_stream_queue_buffer (stream, buffer);
}

void PipeWireAudioIODevice::takeInput (int frames)
{
    const auto scope = captured.read (frames);
    const auto got = scope.blockSize1 + scope.blockSize2;

    for (int index = 0; index < numActiveInputs; ++index)
    {
        const auto* from = capturedFrames.getReadPointer (inputChannelOfBuffer[index]);
        auto* to = inputBuffer.getWritePointer (index);

        if (scope.blockSize1 > 0)
            juce::FloatVectorOperations::copy (to, from + scope.startIndex1, scope.blockSize1);

        if (scope.blockSize2 > 0)
            juce::FloatVectorOperations::copy (to + scope.blockSize1, from + scope.startIndex2, scope.blockSize2);

        // Input that has not come yet is silence.
        if (got < frames)
            juce::FloatVectorOperations::clear (to + got, frames - got);
    }
}

void PipeWireAudioIODevice::processCapture()
{
    auto* buffer = pw_stream_dequeue_buffer (capture);

    if (buffer == nullptr)
        return;

    const auto& data = buffer->buffer->datas[0];
    const auto* in = static_cast<const float*> (data.data);

    if (in != nullptr && data.chunk != nullptr)
    {
        constexpr auto stride = (uint32_t) (numStreamChannels * sizeof (float));
        const auto offset = juce::jmin (data.chunk->offset, data.maxsize);
        const auto frames = (int) (juce::jmin (data.chunk->size, data.maxsize - offset) / stride);
        const auto* frame = in + offset / sizeof (float);

        // Frames that do not fit are dropped: the output takes from the front only one cycle's.
        const auto scope = captured.write (frames);
        int done = 0;

        for (const auto& [start, size] : { std::pair { scope.startIndex1, scope.blockSize1 },
                                          std::pair { scope.startIndex2, scope.blockSize2 } })
        {
            for (int channel = 0; channel < numStreamChannels; ++channel)
            {
                auto* to = capturedFrames.getWritePointer (channel, start);

                for (int i = 0; i < size; ++i)
                    to[i] = frame[(done + i) * numStreamChannels + channel];
            }

            done += size;
        }
    }

    pw_stream_queue_buffer (capture, buffer);
}

void PipeWireAudioIODevice::streamStateChanged (int state, const char*)
{
    streamState = state;
    pw_thread_loop_signal (client->getLoop(), false);

    // A stream that fails or is unlinked by the server after it played is lost as well.
    if (opened.load() && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED))
        serverLost();
}

void PipeWireAudioIODevice::captureStateChanged (int state)
{
    captureState = state;
    pw_thread_loop_signal (client->getLoop(), false);

    // A capture the server drops goes with the device, as the output would.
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
