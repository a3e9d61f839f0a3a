// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace Realtime
{
    /** What the calling thread did while counting was switched on: heap calls through the C
        allocator and the C++ operators (which this binary replaces), and mutex locks through
        pthread_mutex_lock / pthread_mutex_trylock (which it interposes).

        The counters are per thread, so the framework's other threads (the probe's writer, timers)
        never show up in a measurement. */
    struct CallCounts
    {
        std::uint64_t mallocs = 0;      // malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign
        std::uint64_t frees = 0;        // free of a non-null pointer
        std::uint64_t news = 0;         // every operator new / new[]
        std::uint64_t deletes = 0;      // every operator delete / delete[] of a non-null pointer
        std::uint64_t mutexLocks = 0;
        std::uint64_t mutexTryLocks = 0;

        std::uint64_t allocations() const noexcept { return mallocs + frees + news + deletes; }

        CallCounts& operator+= (const CallCounts& other) noexcept
        {
            mallocs += other.mallocs;
            frees += other.frees;
            news += other.news;
            deletes += other.deletes;
            mutexLocks += other.mutexLocks;
            mutexTryLocks += other.mutexTryLocks;
            return *this;
        }
    };

    /** Counts the calling thread's calls for as long as it lives. Not nestable. */
    class ScopedCallCounting
    {
    public:
        ScopedCallCounting() noexcept;
        ~ScopedCallCounting();

        /** What this thread did since construction. */
        CallCounts counts() const noexcept;

    private:
        ScopedCallCounting (const ScopedCallCounting&) = delete;
        ScopedCallCounting& operator= (const ScopedCallCounting&) = delete;
    };
}
