// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Misbehaviours of the stand-in instrument that a host must survive: things instruments in the
// wild do that no rule of the interface forbids outright. One is chosen at build time with
// FENLOW_STANDIN_MISBEHAVIOUR (see standin/CMakeLists.txt); StandInPlugin.cpp asks the constants
// below at the few places where a misbehaving instrument differs from a well-behaved one.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <chrono>
#include <thread>

#define FENLOW_MISBEHAVIOUR_NONE                       0
#define FENLOW_MISBEHAVIOUR_RESIZE_EVERY_IDLE          1  // a new editor size at every idle call
#define FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_AUDIO   2  // size and display requests from its block
#define FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_THREAD  3  // the same from a thread of its own
#define FENLOW_MISBEHAVIOUR_NO_EDITOR_RECT             4  // effEditGetRect gives no rectangle
#define FENLOW_MISBEHAVIOUR_EDITOR_OPEN_FAILS          5  // effEditOpen fails
#define FENLOW_MISBEHAVIOUR_EDITOR_FLAG_ONLY           6  // says it has an editor, has none
#define FENLOW_MISBEHAVIOUR_SLOW_BLOCKS                7  // one block in many takes 300 ms
#define FENLOW_MISBEHAVIOUR_HOST_REQUESTS_ON_SUSPEND   8  // size and display requests while suspended

#ifndef FENLOW_STANDIN_MISBEHAVIOUR
 #define FENLOW_STANDIN_MISBEHAVIOUR FENLOW_MISBEHAVIOUR_NONE
#endif

namespace fenlow::misbehaviour
{
    constexpr int chosen = FENLOW_STANDIN_MISBEHAVIOUR;

    constexpr bool resizesEveryIdle      = chosen == FENLOW_MISBEHAVIOUR_RESIZE_EVERY_IDLE;
    constexpr bool requestsFromAudio     = chosen == FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_AUDIO;
    constexpr bool requestsFromOwnThread = chosen == FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_THREAD;
    constexpr bool givesNoEditorRect     = chosen == FENLOW_MISBEHAVIOUR_NO_EDITOR_RECT
                                        || chosen == FENLOW_MISBEHAVIOUR_EDITOR_FLAG_ONLY;
    constexpr bool failsToOpenEditor     = chosen == FENLOW_MISBEHAVIOUR_EDITOR_OPEN_FAILS
                                        || chosen == FENLOW_MISBEHAVIOUR_EDITOR_FLAG_ONLY;
    constexpr bool hasSlowBlocks         = chosen == FENLOW_MISBEHAVIOUR_SLOW_BLOCKS;
    constexpr bool requestsOnSuspend     = chosen == FENLOW_MISBEHAVIOUR_HOST_REQUESTS_ON_SUSPEND;

    // The audio thread asks every so many blocks (about five times a second at 48 kHz in
    // 512-frame blocks); the own thread every 50 ms.
    constexpr int blocksBetweenRequests = 16;
    constexpr auto ownThreadInterval = std::chrono::milliseconds (50);

    // One block in this many (about every 2 s at 48 kHz in 512-frame blocks) takes this long.
    constexpr int blocksBetweenSlowBlocks = 200;
    constexpr auto slowBlockTime = std::chrono::milliseconds (300);

    // The sizes the host is asked for in turn; the editor itself stays as it is, as an editor
    // whose requests race with its own drawing does. Only the height changes, so that the title
    // bar's close button stays where a user (or a test) last saw it.
    constexpr int requestedSizes[2][2] = { { 800, 450 }, { 800, 470 } };

    /** Sends what the misbehaviour sends to the host: a size request (the two sizes in turn)
        and a request to update its display. */
    inline void sendHostRequests (AEffect* effect, audioMasterCallback host, int turn) noexcept
    {
        const auto* size = requestedSizes[turn & 1];
        host (effect, audioMasterSizeWindow, size[0], size[1], nullptr, 0.0f);
        host (effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    }

    /** The instrument's own thread that sends host requests from effOpen to effClose. */
    class RequestThread
    {
    public:
        RequestThread() = default;
        ~RequestThread()                                { stop(); }

        RequestThread (const RequestThread&) = delete;
        RequestThread& operator= (const RequestThread&) = delete;

        void start (AEffect* effect, audioMasterCallback host)
        {
            // A host may send effOpen again before any effClose (the framework's does): the thread
            // already running serves on. Joining it here, on the message thread, would wait for a
            // thread that may itself wait for the message thread.
            if (thread.joinable())
                return;

            running.store (true);
            thread = std::thread ([this, effect, host]
            {
                for (int turn = 0; running.load(); ++turn)
                {
                    sendHostRequests (effect, host, turn);
                    std::this_thread::sleep_for (ownThreadInterval);
                }
            });
        }

        void stop()
        {
            running.store (false);

            if (thread.joinable())
                thread.join();
        }

    private:
        std::atomic<bool> running { false };
        std::thread thread;
    };
}
