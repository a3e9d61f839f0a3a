// SPDX-License-Identifier: GPL-3.0-or-later
//
// A sound server killed under a playing player: the device stops on the server's own thread (a
// PipeWire stream from its loop, with PipeWire's lock held; a JACK client from libjack's thread),
// and the player must take that stop to the message thread before the instrument is released
// there. Meant for the ThreadSanitizer build; in any build the player's thread checks fail the
// suite with a framework assertion line. The instrument that asks the host for its size while it
// is suspended waits for the message thread from there; released on PipeWire's thread, it would
// wait while the message thread waits for PipeWire's lock (asking the device's latency, as the
// device dialog does), and the process would hang: a watchdog ends it then.
#include "host/devices/HostAudioDeviceTypes.h"
#include "host/player/TavimorPluginProcessorPlayer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
    const char* const instruments[] { "FenlowStandIn.so", "FenlowStandInRequestsOnSuspend.so" };

    /** Ends the process should the message thread hang for good. */
    class Watchdog final
    {
    public:
        explicit Watchdog (const char* what, int timeoutMs = 60000)
            : thread ([this, what, timeoutMs]
              {
                  std::unique_lock<std::mutex> sl (lock);

                  if (! woken.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this] { return done; }))
                  {
                      std::fprintf (stderr, "Hung: %s\n", what);
                      std::fflush (stderr);
                      std::_Exit (3);
                  }
              })
        {
        }

        ~Watchdog()
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                done = true;
            }

            woken.notify_all();
            thread.join();
        }

    private:
        std::mutex lock;
        std::condition_variable woken;
        bool done = false;
        std::thread thread;
    };

    /** The device manager as the host makes it (its own types added, no saved setup), the
        player on it, and the stand-in playing. Message thread. */
    struct PlayingHost
    {
        explicit PlayingHost (const juce::String& instrumentFile)
        {
            HostAudioDeviceTypes::addTo (manager, true);
            manager.addAudioCallback (&player);
            manager.initialise (0, 2, nullptr, true);

            juce::AudioPluginFormatManager formats;
            formats.addDefaultFormats();
            juce::PluginDescription description;
            description.pluginFormatName = "VST";
            description.fileOrIdentifier = juce::File (FENLOW_PLUGIN_DIR).getChildFile (instrumentFile).getFullPathName();
            juce::String error;
            plugin = formats.createPluginInstance (description, 48000.0, 256, error);

            if (plugin != nullptr)
                player.setProcessor (plugin.get());
        }

        ~PlayingHost()
        {
            manager.removeAudioCallback (&player);
            player.setProcessor (nullptr);
            manager.closeAudioDevice();
            plugin.reset();
        }

        bool plays()
        {
            const auto before = player.getDeviceProgress().read().blocks;
            return TestSupport::runLoopUntil ([&] { return player.getDeviceProgress().read().blocks > before + 20; });
        }

        juce::AudioDeviceManager manager;
        TavimorPluginProcessorPlayer player;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    /** Kills the server and runs the message loop until the player has heard the stop, asking
        the device for its latency all the while, as the device dialog does. */
    void killServerUnder (PlayingHost& host, const std::function<bool()>& killServer)
    {
        auto* device = host.manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);

        const Watchdog watchdog ("the message thread, after the server was killed under the player");
        ASSERT_TRUE (killServer());

        EXPECT_TRUE (TestSupport::runLoopUntil ([&]
        {
            juce::ignoreUnused (device->getOutputLatencyInSamples());
            return ! host.player.getDeviceProgress().read().running;
        })) << "the player never heard the device stop";

        // What the stop posted is handled, and the instrument is released; it can be given again.
        EXPECT_TRUE (TestSupport::runPostedMessages());
        host.player.setProcessor (nullptr);
        host.player.setProcessor (host.plugin.get());
    }

    pid_t serverPid (const char* variable)
    {
        const auto* text = std::getenv (variable);
        return text != nullptr ? (pid_t) std::atoi (text) : 0;
    }
}

//==============================================================================
TEST (DeviceLossOnPipeWire, aKilledServerStopsThePlayerOnTheMessageThreadAlsoForAnInstrumentAskingTheHostWhileReleased)
{
    const auto server = serverPid ("FENLOW_TEST_PIPEWIRE_PID");
    ASSERT_GT (server, 0) << "run under tests/with-devices.sh --pipewire";

    // The instrument that asks the host while it is released: the case that can hang.
    PlayingHost host (instruments[1]);
    ASSERT_NE (host.plugin, nullptr);
    ASSERT_EQ (host.manager.getCurrentAudioDeviceType(), "PipeWire");
    ASSERT_TRUE (host.plays());

    killServerUnder (host, [server] { return kill (server, SIGKILL) == 0; });
}

TEST (DeviceLossOnJack, aKilledServerStopsThePlayerOnTheMessageThreadForEachInstrument)
{
    const auto server = serverPid ("FENLOW_TEST_JACK_PID");
    ASSERT_GT (server, 0) << "run under tests/with-devices.sh --jack";
    const auto* name = std::getenv ("JACK_DEFAULT_SERVER");
    ASSERT_NE (name, nullptr);

    {
        SCOPED_TRACE (instruments[0]);
        PlayingHost host (instruments[0]);
        ASSERT_NE (host.plugin, nullptr);
        ASSERT_EQ (host.manager.getCurrentAudioDeviceType(), "JACK");
        ASSERT_TRUE (host.plays());
        killServerUnder (host, [server] { return kill (server, SIGKILL) == 0; });
    }

    // The second instrument plays on a server of the test's own, under the same name.
    juce::ChildProcess restarted;
    ASSERT_TRUE (restarted.start (juce::StringArray { "jackd", "--no-realtime", "-n", name, "-d", "dummy",
                                                      "-r", "48000", "-p", "256" }, 0));
    ASSERT_TRUE (TestSupport::runLoopUntil ([] { return std::system ("jack_lsp >/dev/null 2>&1") == 0; }));

    {
        SCOPED_TRACE (instruments[1]);
        PlayingHost host (instruments[1]);
        ASSERT_NE (host.plugin, nullptr);
        ASSERT_EQ (host.manager.getCurrentAudioDeviceType(), "JACK");
        ASSERT_TRUE (host.plays());
        killServerUnder (host, [&restarted] { return restarted.kill(); });
    }
}
