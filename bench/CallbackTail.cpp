// SPDX-License-Identifier: GPL-3.0-or-later
//
// The tail of the audio callback's duration: the real main window with the stand-in loaded on the
// session's JACK server, whose thread calls the player block by block at the device's pace. The
// player's callback is timed (steady clock around it, nothing else added) over a number of blocks
// twice, in turns of a tenth of them each: with the message thread idle, and while it does its
// heaviest work over and over (the device dialog opened and closed, every device type's list
// scanned again, the keyboard window opened and closed, the instrument's editor resized, the tempo
// typed). Prints the median, the 99th and 99.9th percentiles and the maximum of each, how often
// each piece of work ran, and the blocks over 10 % of the period by the piece under way.
//
//   fenlow_callback_tail [blocks per run, default 100000]
//
// Needs a display, a JACK server (JACK_DEFAULT_SERVER) and a HOME that holds the instrument and a
// setup naming the server's device at the block size wanted; see measure-callback-tail.sh.

#include "ui/HostMainWindow.h"
#include "ui/KeyboardWindow.h"
#include "ui/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/ModalDialogWatchdog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    /** Stands between the device and the player and times the player's part of every block into
        storage made beforehand. Device thread; the message thread reads once a run is done. */
    class TimedPlayer final : public juce::AudioIODeviceCallback
    {
    public:
        explicit TimedPlayer (juce::AudioIODeviceCallback& playerToTime) : player (playerToTime) {}

        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override
        {
            const auto start = Clock::now();
            const auto workThen = currentWork.load (std::memory_order_relaxed);
            player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
            const auto end = Clock::now();

            const auto index = next.load (std::memory_order_relaxed);

            if (index < durationsNs.size())
            {
                durationsNs[index] = (float) std::chrono::duration_cast<std::chrono::nanoseconds> (end - start).count();
                workDuring[index] = (signed char) workThen;
                next.store (index + 1, std::memory_order_release);
            }

            blockSize.store (numSamples, std::memory_order_relaxed);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice* device) override { player.audioDeviceAboutToStart (device); }
        void audioDeviceStopped() override                                 { player.audioDeviceStopped(); }

        /** Message thread, between runs: the next `blocks` callbacks are timed. */
        void startRun (size_t blocks)
        {
            next.store (durationsNs.size(), std::memory_order_release);
            durationsNs.assign (blocks, 0.0f);
            workDuring.assign (blocks, -1);
            next.store (0, std::memory_order_release);
        }

        bool runDone() const noexcept { return next.load (std::memory_order_acquire) >= durationsNs.size(); }
        size_t blocksTimed() const noexcept { return next.load (std::memory_order_acquire); }

        std::vector<float> durationsNs;
        std::vector<signed char> workDuring;        // what the message thread was doing as each block began
        std::atomic<int> blockSize { 0 };

        /** Written by the message thread: the piece of work under way, or -1. */
        std::atomic<int> currentWork { -1 };

    private:
        juce::AudioIODeviceCallback& player;
        std::atomic<size_t> next { 0 };
    };

    /** The message thread's heaviest work, one piece per step, each as the user causes it. */
    class HeavyWork
    {
    public:
        HeavyWork (HostMainWindow& w, std::atomic<int>& current) : window (w), content (w.getContent()), currentWork (current) {}

        static constexpr const char* names[] { "device dialog", "device lists", "keyboard window", "editor resized",
                                               "tempo typed" };

        void step()
        {
            const auto piece = next++ % 5;
            currentWork.store (piece, std::memory_order_relaxed);

            // A click is handled by the next message: the work lasts until the loop has run it.
            const auto dispatchWhileMarked = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (2); };

            switch (piece)
            {
                case 0:
                    // "Options": the button's click runs the dialog's modal loop until the
                    // watchdog closes it a moment after it came up.
                    window.optionsButton->triggerClick();
                    dispatchWhileMarked();
                    ++counts[0];
                    break;

                case 1:
                    // The device lists, as the dialog refreshes them.
                    for (auto* type : content.deviceManager.getAvailableDeviceTypes())
                        type->scanForDevices();

                    juce::MidiInput::getAvailableDevices();
                    ++counts[1];
                    break;

                case 2:
                    if (content.isKeyboardWindowOpen())
                        content.keyboardWindow->closeButtonPressed();
                    else
                        window.keyboardButton->triggerClick();

                    dispatchWhileMarked();
                    ++counts[2];
                    break;

                case 3:
                    if (content.getPluginEditor() != nullptr)
                    {
                        const auto grow = (counts[3] % 2 == 0) ? 40 : -40;
                        content.getPluginEditor()->setSize (content.getPluginEditor()->getWidth() + grow,
                                                       content.getPluginEditor()->getHeight() + grow / 2);
                        ++counts[3];
                    }
                    dispatchWhileMarked();
                    break;

                case 4:
                {
                    auto& field = *window.bpmEditor;
                    field.grabKeyboardFocus();
                    field.selectAll();
                    const juce::String tempo (100 + (int) (counts[4] % 60));

                    for (auto c : tempo)
                        field.insertTextAtCaret (juce::String::charToString (c));

                    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
                    dispatchWhileMarked();
                    ++counts[4];
                    break;
                }

                default:
                    break;
            }

            currentWork.store (-1, std::memory_order_relaxed);
        }

        void finish()
        {
            if (content.isKeyboardWindowOpen())
                content.keyboardWindow->closeButtonPressed();
        }

        juce::String describe() const
        {
            return "device dialog " + juce::String (counts[0]) + ", device lists " + juce::String (counts[1])
                   + ", keyboard window opened or closed " + juce::String (counts[2]) + ", editor resized "
                   + juce::String (counts[3]) + ", tempo typed " + juce::String (counts[4]);
        }

    private:
        HostMainWindow& window;
        MainContentComponent& content;
        std::atomic<int>& currentWork;
        int next = 0;
        int counts[5] {};
    };

    /** The machine's CPU time stolen by the hypervisor and its total, in ticks, from /proc/stat. */
    std::pair<long long, long long> stealAndTotalTicks()
    {
        const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/stat").loadFileAsString()
                                                               .upToFirstOccurrenceOf ("\n", false, false), true);
        long long total = 0;

        for (int i = 1; i < fields.size(); ++i)
            total += fields[i].getLargeIntValue();

        return { fields.size() > 8 ? fields[8].getLargeIntValue() : 0, total };
    }

    /** Per piece of work: the blocks that began during it, those over `limitNs`, and the longest. */
    void reportByWork (const std::vector<float>& durationsNs, const std::vector<signed char>& workDuring, double limitNs)
    {
        for (int piece = -1; piece < 5; ++piece)
        {
            size_t n = 0, over = 0;
            float longest = 0.0f;

            for (size_t i = 0; i < durationsNs.size(); ++i)
            {
                if (workDuring[i] != piece)
                    continue;

                ++n;
                if (durationsNs[i] > limitNs)
                    ++over;
                longest = std::max (longest, durationsNs[i]);
            }

            std::printf ("| %-38s | %7zu | %6zu | %8.1f |\n", piece < 0 ? "(between pieces)" : HeavyWork::names[piece],
                         n, over, longest / 1000.0);
        }
    }

    void report (const char* label, std::vector<float> ns, double periodNs)
    {
        std::sort (ns.begin(), ns.end());
        const auto at = [&] (double q) { return ns[std::min (ns.size() - 1, (size_t) (q * (double) ns.size()))] / 1000.0; };
        const auto over = std::count_if (ns.begin(), ns.end(), [&] (float v) { return v > 0.1 * periodNs; });
        std::printf ("| %-34s | %7zu | %8.1f | %8.1f | %9.1f | %8.1f | %9lld |\n", label, ns.size(), at (0.5),
                     at (0.99), at (0.999), ns.back() / 1000.0, (long long) over);
    }
}

int main (int argc, char** argv)
{
    const auto blocks = (size_t) (argc > 1 ? std::atol (argv[1]) : 100000);

    // The framework sets up Xlib for threads and its X error handlers only in a standalone
    // application, which it knows by an application factory being set, as the host is one.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int exitCode = 0;

    {
        // The dialog is closed a moment after it came up, as a user who only looks closes it.
        TestSupport::ModalDialogWatchdog closer (40, [] (const juce::String&, int) {});

        auto window = std::make_unique<HostMainWindow>();
        auto& content = window->getContent();

        const auto playing = TestSupport::runLoopUntil ([&]
        {
            auto* device = content.deviceManager.getCurrentAudioDevice();
            return content.getPluginInstance() != nullptr && content.getPluginEditor() != nullptr && device != nullptr
                   && device->isPlaying();
        }, 60000);

        if (! playing)
        {
            std::fprintf (stderr, "fenlow_callback_tail: the instrument never played on a device\n");
            exitCode = 1;
        }
        else
        {
            auto* device = content.deviceManager.getCurrentAudioDevice();
            const auto periodNs = 1.0e9 * device->getCurrentBufferSizeSamples() / device->getCurrentSampleRate();

            TimedPlayer timed (content.player);
            content.deviceManager.removeAudioCallback (&content.player);
            content.deviceManager.addAudioCallback (&timed);

            std::printf ("device %s, %d frames at %.0f Hz (period %.1f us, 10 %% = %.1f us)\n\n",
                         device->getTypeName().toRawUTF8(), device->getCurrentBufferSizeSamples(),
                         device->getCurrentSampleRate(), periodNs / 1000.0, periodNs / 10000.0);
            std::printf ("| %-34s | %7s | %8s | %8s | %9s | %8s | %9s |\n", "message thread", "blocks",
                         "median", "99 %", "99.9 %", "max", "> 10 %");
            std::printf ("|%s|%s|%s|%s|%s|%s|%s|\n", "------------------------------------", "--------:",
                         "---------:", "---------:", "----------:", "---------:", "----------:");

            // Settling: the device's first blocks after the restart above.
            timed.startRun (2000);
            TestSupport::runLoopUntil ([&] { return timed.runDone(); }, 60000);

            // The two conditions take turns, a tenth of the blocks at a time, so that whatever else
            // the machine does over the minutes of a run falls on both alike.
            constexpr int rounds = 10;
            const auto blocksPerTurn = std::max<size_t> (1, blocks / rounds);
            std::vector<float> durations[2];
            std::vector<signed char> work[2];
            HeavyWork heavyWork (*window, timed.currentWork);
            const auto stealBefore = stealAndTotalTicks();

            for (int round = 0; round < rounds && exitCode == 0; ++round)
            {
                for (const auto busy : { round % 2 != 0, round % 2 == 0 })
                {
                    timed.startRun (blocksPerTurn);
                    const auto timeoutMs = (int) (3 * (double) blocksPerTurn * periodNs / 1.0e6) + 60000;
                    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

                    while (! timed.runDone() && juce::Time::getMillisecondCounter() < end)
                    {
                        if (busy)
                            heavyWork.step();

                        juce::MessageManager::getInstance()->runDispatchLoopUntil (busy ? 1 : 20);
                    }

                    heavyWork.finish();

                    if (! timed.runDone())
                    {
                        std::fprintf (stderr, "fenlow_callback_tail: only %zu blocks came\n", timed.blocksTimed());
                        exitCode = 1;
                        break;
                    }

                    durations[busy].insert (durations[busy].end(), timed.durationsNs.begin(), timed.durationsNs.end());
                    work[busy].insert (work[busy].end(), timed.workDuring.begin(), timed.workDuring.end());
                }
            }

            const auto stealAfter = stealAndTotalTicks();

            if (exitCode == 0)
            {
                report ("idle (us)", durations[0], periodNs);
                report ("heaviest work (us)", durations[1], periodNs);
                std::printf ("\nwork done: %s\n\n", heavyWork.describe().toRawUTF8());
                std::printf ("| %-38s | %7s | %6s | %8s |\n", "busy turns, by what began with the block", "blocks",
                             "> 10 %", "max (us)");
                std::printf ("|%s|%s|%s|%s|\n", "----------------------------------------", "--------:", "-------:",
                             "---------:");
                reportByWork (durations[1], work[1], 0.1 * periodNs);
                std::printf ("\nCPU time stolen by the hypervisor over both: %.1f %%\n",
                             100.0 * (double) (stealAfter.first - stealBefore.first)
                                 / (double) std::max (1LL, stealAfter.second - stealBefore.second));
            }

            content.deviceManager.removeAudioCallback (&timed);
            content.deviceManager.addAudioCallback (&content.player);
        }

        window.reset();
    }

    return exitCode;
}
