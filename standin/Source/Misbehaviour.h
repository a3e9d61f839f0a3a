// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Misbehaviours of the stand-in instrument that a host must survive: things instruments in the
// wild do that no rule of the interface forbids outright. One is chosen at build time with
// FENLOW_STANDIN_MISBEHAVIOUR (see standin/CMakeLists.txt); StandInPlugin.cpp asks the constants
// below at the few places where a misbehaving instrument differs from a well-behaved one.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#define FENLOW_MISBEHAVIOUR_NONE                       0
#define FENLOW_MISBEHAVIOUR_RESIZE_EVERY_IDLE          1  // a new editor size at every idle call
#define FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_AUDIO   2  // size and display requests from its block
#define FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_THREAD  3  // the same from a thread of its own
#define FENLOW_MISBEHAVIOUR_NO_EDITOR_RECT             4  // effEditGetRect gives no rectangle
#define FENLOW_MISBEHAVIOUR_EDITOR_OPEN_FAILS          5  // effEditOpen fails
#define FENLOW_MISBEHAVIOUR_EDITOR_FLAG_ONLY           6  // says it has an editor, has none
#define FENLOW_MISBEHAVIOUR_SLOW_BLOCKS                7  // one block in many takes 300 ms
#define FENLOW_MISBEHAVIOUR_HOST_REQUESTS_ON_SUSPEND   8  // size and display requests while suspended
#define FENLOW_MISBEHAVIOUR_STARTS_HELPER              9  // starts a helper process when opened
#define FENLOW_MISBEHAVIOUR_HOST_REQUESTS_AS_IT_CLOSES 16  // the same, and once more as effClose stops it

// FENLOW_STANDIN_LOAD_MS, apart from these: the first effOpen of an instance loads samples for
// that long (see loadSamples).

// Faults while playing, some blocks after the first note: once (a marker file beside the probe
// file says it happened, so that the host started again plays on), or every time.
#define FENLOW_MISBEHAVIOUR_CRASH_ONCE_IN_BLOCK       10  // a crash in its block
#define FENLOW_MISBEHAVIOUR_CRASH_ONCE_IN_IDLE        11  // a crash in its editor's idle call
#define FENLOW_MISBEHAVIOUR_CRASH_ONCE_ON_OWN_THREAD  12  // a crash on a thread of its own
#define FENLOW_MISBEHAVIOUR_HANG_ONCE_IN_BLOCK        13  // a block that never returns
#define FENLOW_MISBEHAVIOUR_CRASH_EVERY_TIME_IN_BLOCK 14  // a crash in its block, at every start
#define FENLOW_MISBEHAVIOUR_ABORT_ONCE_IN_IDLE        15  // a failed assertion's abort in its editor's idle call

#ifndef FENLOW_STANDIN_MISBEHAVIOUR
 #define FENLOW_STANDIN_MISBEHAVIOUR FENLOW_MISBEHAVIOUR_NONE
#endif

namespace fenlow::misbehaviour
{
    constexpr int chosen = FENLOW_STANDIN_MISBEHAVIOUR;

    constexpr bool resizesEveryIdle      = chosen == FENLOW_MISBEHAVIOUR_RESIZE_EVERY_IDLE;
    constexpr bool requestsFromAudio     = chosen == FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_AUDIO;
    constexpr bool requestsAsItCloses    = chosen == FENLOW_MISBEHAVIOUR_HOST_REQUESTS_AS_IT_CLOSES;
    constexpr bool requestsFromOwnThread = chosen == FENLOW_MISBEHAVIOUR_HOST_REQUESTS_FROM_THREAD || requestsAsItCloses;
    constexpr bool givesNoEditorRect     = chosen == FENLOW_MISBEHAVIOUR_NO_EDITOR_RECT
                                        || chosen == FENLOW_MISBEHAVIOUR_EDITOR_FLAG_ONLY;
    constexpr bool failsToOpenEditor     = chosen == FENLOW_MISBEHAVIOUR_EDITOR_OPEN_FAILS
                                        || chosen == FENLOW_MISBEHAVIOUR_EDITOR_FLAG_ONLY;
    constexpr bool hasSlowBlocks         = chosen == FENLOW_MISBEHAVIOUR_SLOW_BLOCKS;
    constexpr bool requestsOnSuspend     = chosen == FENLOW_MISBEHAVIOUR_HOST_REQUESTS_ON_SUSPEND;
    constexpr bool startsHelper          = chosen == FENLOW_MISBEHAVIOUR_STARTS_HELPER;

    constexpr bool crashesInBlock        = chosen == FENLOW_MISBEHAVIOUR_CRASH_ONCE_IN_BLOCK
                                        || chosen == FENLOW_MISBEHAVIOUR_CRASH_EVERY_TIME_IN_BLOCK;
    constexpr bool crashesInIdle         = chosen == FENLOW_MISBEHAVIOUR_CRASH_ONCE_IN_IDLE;
    constexpr bool abortsInIdle          = chosen == FENLOW_MISBEHAVIOUR_ABORT_ONCE_IN_IDLE;
    constexpr bool crashesOnOwnThread    = chosen == FENLOW_MISBEHAVIOUR_CRASH_ONCE_ON_OWN_THREAD;
    constexpr bool hangsInBlock          = chosen == FENLOW_MISBEHAVIOUR_HANG_ONCE_IN_BLOCK;
    constexpr bool faultsWhilePlaying    = crashesInBlock || crashesInIdle || abortsInIdle || crashesOnOwnThread || hangsInBlock;
    constexpr bool faultsOnce            = faultsWhilePlaying && chosen != FENLOW_MISBEHAVIOUR_CRASH_EVERY_TIME_IN_BLOCK;

    // The fault comes this many blocks after the first note (about 0.4 s at 48 kHz in 512-frame
    // blocks), so that the note is heard first.
    constexpr int blocksFromNoteToFault = 40;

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

    /** A write to an address nothing is mapped at, which the compiler cannot see through: the
        SIGSEGV of an instrument's own bug, taken by the host's crash handler. Not address zero, so
        that a sanitizer build's null check does not end the process first. */
    [[noreturn]] inline void crashInOwnCode() noexcept
    {
        int* volatile nowhere = reinterpret_cast<int*> (16);
        *nowhere = 1;
        std::abort();
    }

    /** The fault while playing: due some blocks after the first note, once or every time. The
        marker's name is made on the message thread when the instrument is created; the audio
        thread counts, and whichever thread faults writes the marker first. */
    class PlayFault
    {
    public:
        PlayFault()
        {
            if (const auto* probe = std::getenv ("FENLOW_STANDIN_PROBE"); probe != nullptr && *probe != 0)
            {
                std::strncpy (marker, probe, sizeof (marker) - 16);
                std::strcat (marker, ".faulted");
            }
        }

        /** Message thread, at effOpen: an instrument that faulted once plays on when opened again. */
        void opened() noexcept
        {
            armed.store (faultsWhilePlaying && ! (faultsOnce && (marker[0] == 0 || ::access (marker, F_OK) == 0)));
        }

        /** Audio thread: a note-on in this block. */
        void noteOn() noexcept              { noteSeen = true; }

        /** Audio thread, each block: true from the block on which the fault is due. */
        bool blockPlayed() noexcept
        {
            if (noteSeen && blocksSinceNote < blocksFromNoteToFault && ++blocksSinceNote == blocksFromNoteToFault)
                dueNow.store (armed.load());

            return dueNow.load (std::memory_order_relaxed);
        }

        bool isDue() const noexcept         { return dueNow.load(); }

        /** Writes the marker, once due, just before the fault. */
        void markFaulted() noexcept
        {
            if (faultsOnce && marker[0] != 0)
                ::close (::open (marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }

    private:
        char marker[4096] {};
        std::atomic<bool> armed { false }, dueNow { false };
        bool noteSeen = false;              // audio thread
        int blocksSinceNote = 0;            // audio thread
    };

    /** The instrument's own thread that crashes once the fault is due. */
    class CrashingThread
    {
    public:
        explicit CrashingThread (PlayFault& faultToWait) : fault (faultToWait) {}
        ~CrashingThread()                               { stop(); }

        CrashingThread (const CrashingThread&) = delete;
        CrashingThread& operator= (const CrashingThread&) = delete;

        void start()
        {
            if (thread.joinable())
                return;

            running.store (true);
            thread = std::thread ([this]
            {
                while (running.load())
                {
                    if (fault.isDue())
                    {
                        fault.markFaulted();
                        crashInOwnCode();
                    }

                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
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
        PlayFault& fault;
        std::atomic<bool> running { false };
        std::thread thread;
    };

    /** Loads "samples" for `duration`, as a large sample-based instrument does when it opens:
        reads a file (its own, the one file it is sure to have) into fresh memory, over and over,
        at the pace of a disk. What a host can see of it is what it sees of the real thing: the
        process reads files and fills memory; its thread is busy with neither the host nor its
        messages. */
    inline void loadSamples (std::chrono::milliseconds duration)
    {
        constexpr size_t chunk = 256 * 1024;
        constexpr auto pace = std::chrono::milliseconds (20);

        Dl_info self {};
        const auto fd = ::dladdr ((void*) &loadSamples, &self) != 0 && self.dli_fname != nullptr
                          ? ::open (self.dli_fname, O_RDONLY | O_CLOEXEC) : -1;
        auto* memory = static_cast<char*> (::mmap (nullptr, chunk, PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        const auto end = std::chrono::steady_clock::now() + duration;
        off_t offset = 0;

        while (std::chrono::steady_clock::now() < end)
        {
            if (memory != MAP_FAILED)
            {
                // New samples need new memory: the pages are given back and filled afresh.
                ::madvise (memory, chunk, MADV_DONTNEED);
                const auto numRead = fd >= 0 ? ::pread (fd, memory, chunk, offset) : 0;
                offset = numRead > 0 ? offset + numRead : 0;
                std::memset (memory + (numRead > 0 ? numRead : 0), 0x5a, chunk - (size_t) (numRead > 0 ? numRead : 0));
            }

            std::this_thread::sleep_for (pace);
        }

        if (memory != MAP_FAILED)
            ::munmap (memory, chunk);

        if (fd >= 0)
            ::close (fd);
    }

    // How long the helper process lives, holding whatever it inherited.
    constexpr int helperSeconds = 60;

    /** Starts a helper process, as instruments start licence or sample-streaming daemons: a
        program of its own that outlives the instrument's host and holds every descriptor it
        inherited for a minute. Its process id is appended to `pidFile` (when given), so that
        tests can end it. Message thread. */
    inline void startHelper (const std::string& pidFile)
    {
        const auto pid = ::fork();

        if (pid == 0)
        {
            // Only what is safe between fork and exec; the program holds what was not close-on-exec.
            static const char* const argv[] = { "fenlow-standin-helper", "60", nullptr };
            ::execv ("/bin/sleep", const_cast<char* const*> (argv));
            ::_exit (127);
        }

        if (pid < 0 || pidFile.empty())
            return;

        const auto line = std::to_string (pid) + "\n";
        const auto fd = ::open (pidFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

        if (fd >= 0)
        {
            [[maybe_unused]] const auto written = ::write (fd, line.data(), line.size());
            ::close (fd);
        }
    }

    /** The instrument's own thread that sends host requests from effOpen to effClose while the
        instrument is resumed; with requestsAsItCloses, once more as effClose stops it (a worker
        that reports its last state on its way out), so that effClose waits for a thread that
        waits for the host. A host that serves such requests on its message thread only cannot
        serve one made while that thread waits in effClose, whatever it does: pausing while
        suspended keeps the plain variant to what a host can serve. */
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
                int turn = 0;

                for (; running.load(); ++turn)
                {
                    if (! paused.load())
                        sendHostRequests (effect, host, turn);

                    std::this_thread::sleep_for (ownThreadInterval);
                }

                if constexpr (requestsAsItCloses)
                    sendHostRequests (effect, host, turn);
            });
        }

        /** Message thread, as the instrument is suspended and resumed. */
        void setPaused (bool shouldPause) noexcept      { paused.store (shouldPause); }

        void stop()
        {
            running.store (false);

            if (thread.joinable())
                thread.join();
        }

    private:
        std::atomic<bool> running { false }, paused { true };
        std::thread thread;
    };
}
