// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SpscRing.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace fenlow
{

// Test probe of the stand-in: when FENLOW_STANDIN_PROBE names a file, what the plug-in
// sees is appended to it as one text line per event, for the end-to-end tests to poll.
//
// Threads:
//  - the audio thread pushes records into its own preallocated lock-free ring and never
//    waits, allocates or touches the file; a full ring only bumps a dropped counter;
//  - message-thread (or any non-audio) events go through a second ring whose producer
//    side is serialised by a mutex, which is fine off the audio thread;
//  - a writer thread owned by the probe (started by start(), joined by stop()) drains
//    both rings every few milliseconds, merges them by sequence number, formats the
//    lines and appends them to the file.
class Probe
{
public:
    enum class Kind : std::int32_t
    {
        open, prepare, suspend, midi, sysex, time, timeNone, oversize, editorOpen, editorResize, editorClose, close
    };

    struct Record
    {
        std::uint64_t sequence;
        Kind kind;
        std::int32_t ints[6];
        double doubles[4];
    };

    Probe();
    ~Probe();

    // Message thread (effOpen / effClose). start() reads the environment and, when a
    // file is named, opens it (its name with fileSuffix added) and starts the writer; stop() drains everything that was
    // pushed before it, closes the file and joins the writer.
    void start (const char* fileSuffix = "");
    void stop();

    bool isActive() const noexcept          { return active.load (std::memory_order_acquire); }

    // Audio thread only. Wait-free.
    void pushFromAudio (Kind kind, const std::int32_t* ints = nullptr, int numInts = 0,
                        const double* doubles = nullptr, int numDoubles = 0) noexcept;

    // Any non-audio thread.
    void pushFromControl (Kind kind, const std::int32_t* ints = nullptr, int numInts = 0,
                          const double* doubles = nullptr, int numDoubles = 0);

    // The text of one record, without the newline. Exposed for the writer only.
    static std::string format (const Record& record);

private:
    Record makeRecord (Kind, const std::int32_t*, int, const double*, int) noexcept;
    void writerLoop();
    void drainOnce (std::string& scratch);

    SpscRing<Record> audioRing;
    SpscRing<Record> controlRing;
    std::mutex controlProducerLock;
    std::atomic<std::uint64_t> nextSequence { 0 };
    std::atomic<std::uint32_t> dropped { 0 };
    std::atomic<bool> active { false };
    std::atomic<bool> keepWriting { false };
    std::thread writer;
    int fileDescriptor = -1;
};

} // namespace fenlow
