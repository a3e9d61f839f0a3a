// SPDX-License-Identifier: GPL-3.0-or-later
//
// Everything that the host shares between threads, exercised at once on a real JACK device: the
// device's thread processes while the message thread writes the tempo, opens and closes the
// keyboard window, plays on-screen notes and swaps the processor, and a MIDI thread of our own
// feeds device notes. Meant for the ThreadSanitizer build, which reports any unordered access;
// the checks below make sure that all of it really ran concurrently.
#include "ui/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/RecordingProcessor.h"
#include "support/TestHome.h"
#include "ui/HostMainWindow.h"
#include "ui/KeyboardWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
    int blocksSeen (TestSupport::ProcessorLog& log)
    {
        const juce::ScopedLock sl (log.lock);
        return log.blocks;
    }

    bool sawTempo (TestSupport::ProcessorLog& log, double bpm)
    {
        const juce::ScopedLock sl (log.lock);

        for (const auto& p : log.positions)
            if (p.getBpm().hasValue() && *p.getBpm() == bpm)
                return true;

        return false;
    }
}

TEST (ConcurrentHost, deviceMidiOnScreenNotesTempoKeyboardWindowAndProcessorChangesRunTogether)
{
    TestSupport::resetHome();
    auto window = std::make_unique<HostMainWindow>();
    window->stopTimer();
    auto& content = window->getContent();
    ASSERT_NE (content.deviceManager.getCurrentAudioDevice(), nullptr) << "needs a running JACK server";

    auto log = std::make_shared<TestSupport::ProcessorLog>();
    auto processor = std::make_unique<TestSupport::RecordingProcessor> (log);
    processor->setPlayHead (&content.player);
    content.player.setProcessor (processor.get());
    content.player.keyboardState.addListener (content.player.getOnScreenNoteListener());
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return blocksSeen (*log) > 0; }));

    std::atomic<bool> stop { false };
    std::atomic<int> deviceNotesSent { 0 };

    std::thread midiDevice ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            const auto note = 40 + i % 24;
            content.player.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
            content.player.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, note));
            deviceNotesSent.fetch_add (1);

            // Paced like a busy player on a MIDI cable: an unpaced flood would keep the test's
            // recording processor from finishing its blocks in time for the JACK server.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // The MIDI thread is stopped however the test ends.
    const auto stopMidi = [&]
    {
        stop.store (true);

        if (midiDevice.joinable())
            midiDevice.join();
    };
    const std::unique_ptr<void, std::function<void (void*)>> midiGuard (&stop, [&] (void*) { stopMidi(); });

    for (int round = 0; round < 20; ++round)
    {
        const auto bpm = 60.0 + round;
        content.player.positionInfo.bpm.store (bpm, std::memory_order_relaxed);

        content.showKeyboardWindow();
        content.player.keyboardState.noteOn (2, 72, 0.8f);
        content.player.keyboardState.noteOff (2, 72, 0.0f);

        const auto blocksBefore = blocksSeen (*log);
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return blocksSeen (*log) > blocksBefore + 2 && sawTempo (*log, bpm); }))
            << "the device thread did not process with tempo " << bpm;

        content.keyboardWindow->closeButtonPressed();
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! content.isKeyboardWindowOpen(); }));

        // Detach and attach again, as a plug-in change does, while notes keep arriving.
        content.player.setProcessor (nullptr);
        content.player.setProcessor (processor.get());
    }

    stopMidi();

    content.player.setProcessor (nullptr);
    content.player.keyboardState.removeListener (content.player.getOnScreenNoteListener());

    const auto events = log->midiEvents();
    const auto fromDevice = std::count_if (events.begin(), events.end(), [] (const auto& e) { return e.message.getChannel() == 1; });
    const auto fromScreen = std::count_if (events.begin(), events.end(), [] (const auto& e) { return e.message.getChannel() == 2; });

    EXPECT_GT (deviceNotesSent.load(), 0);
    EXPECT_GT (fromDevice, 0) << "no device note reached the processor while everything else ran";
    EXPECT_GT (fromScreen, 0) << "no on-screen note reached the processor while everything else ran";
}
