// SPDX-License-Identifier: GPL-3.0-or-later
//
// The allocator and mutex entry points of this test binary. The binary exports them (see
// CMakeLists.txt), so the framework compiled into it, libstdc++ and the plug-ins it opens all
// call these; each forwards to glibc's own implementation and, while the calling thread counts,
// records the call. Nothing here allocates or locks, so counting cannot disturb what it counts.

#include "CallCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

// Puts counting versions of the C heap calls, the mutex lock calls and the global operator new and
// delete in front of the real ones. A ScopedCallCounting clears the calling thread's tally and
// raises its flag; from then on each entry point adds to that tally before doing its work, until
// the scope ends. Heap calls go on to the __libc_ functions, mutex calls to pointers looked up
// with dlsym. The C++ operators also go straight to the __libc_ functions, so one new followed by
// its delete counts as one new and one delete, with no malloc or free.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // Initial-exec storage of the executable: reading it never calls the allocator.
    thread_local bool counting = false;
    // Outlives the scope that filled it, so each new scope has to clear it first.
    thread_local Realtime::CallCounts threadCounts;

    inline void countMalloc() noexcept              { if (counting) ++threadCounts.mallocs; }
    inline void countFree (void* p) noexcept        { if (counting && p != nullptr) ++threadCounts.frees; }
    inline void countNew() noexcept                 { if (counting) ++threadCounts.news; }
    inline void countDelete (void* p) noexcept      { if (counting && p != nullptr) ++threadCounts.deletes; }

    // glibc exports no internal names for the mutex calls, so the next definitions are looked up
    // (dlsym may allocate, which is why this happens at load time, long before anything counts).
    // Plain pointers, no function-local statics: dlsym may itself lock a mutex.
    using MutexCall = int (*) (pthread_mutex_t*);
    MutexCall nextLock = nullptr;
    MutexCall nextTryLock = nullptr;

    // Runs at load time, and also from a lock call that comes before that, so it may run more than
    // once; the null checks keep a pointer already found.
    __attribute__ ((constructor)) void resolveMutexCalls()
    {
        // RTLD_NEXT skips this binary's own definition; finding that one would make the lock call
        // itself without end.
        if (nextLock == nullptr)
            nextLock = reinterpret_cast<MutexCall> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

        if (nextTryLock == nullptr)
            nextTryLock = reinterpret_cast<MutexCall> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
    }

    void* allocateOrThrow (size_t size)
    {
        // A request for zero bytes becomes one byte, because operator new must return a non-null
        // pointer and an allocator may answer a size of 0 with null.
        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (size_t size, std::align_val_t alignment)
    {
        if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
}

namespace Realtime
{
    ScopedCallCounting::ScopedCallCounting() noexcept
    {
        threadCounts = {};
        counting = true;
    }

    ScopedCallCounting::~ScopedCallCounting()
    {
        // Only lowers the flag. An inner scope would already have cleared the outer one's tally,
        // and ending it stops the outer count too.
        counting = false;
    }

    // Returns a copy, so it can be read part-way while counting goes on.
    CallCounts ScopedCallCounting::counts() const noexcept
    {
        return threadCounts;
    }
}

//==============================================================================
extern "C"
{
    void* malloc (size_t size)                      { countMalloc(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)            { countMalloc(); return __libc_calloc (n, size); }
    // Counts as a single malloc, even when the block moves and the old one is released; frees
    // stays as it was.
    void* realloc (void* p, size_t size)            { countMalloc(); return __libc_realloc (p, size); }
    void free (void* p)                             { countFree (p); __libc_free (p); }
    void* memalign (size_t alignment, size_t size)  { countMalloc(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { countMalloc(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        // Counted before the checks, so a call refused for its alignment or failing for lack of
        // memory is in the tally as well.
        countMalloc();

        // The alignment must be a multiple of the pointer size and a power of two. With 8-byte
        // pointers, 4 fails the first test, 24 passes it but fails the second (24 & 23 is 16), and
        // 64 passes both. The error is the return value.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (counting)
            ++threadCounts.mutexLocks;

        // Another initialiser may lock a mutex before the load-time lookup has run.
        if (nextLock == nullptr)
            resolveMutexCalls();

        return nextLock (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // Counts the attempt, whether or not the mutex is obtained.
        if (counting)
            ++threadCounts.mutexTryLocks;

        if (nextTryLock == nullptr)
            resolveMutexCalls();

        return nextTryLock (m);
    }
}

//==============================================================================
void* operator new (size_t size)                                        { countNew(); return allocateOrThrow (size); }
void* operator new[] (size_t size)                                      { countNew(); return allocateOrThrow (size); }
// The nothrow forms hand back the allocator's null on failure instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept        { countNew(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept      { countNew(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a)                    { countNew(); return allocateAlignedOrThrow (size, a); }
void* operator new[] (size_t size, std::align_val_t a)                  { countNew(); return allocateAlignedOrThrow (size, a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { countNew(); return __libc_memalign ((size_t) a, size == 0 ? 1 : size); }
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { countNew(); return __libc_memalign ((size_t) a, size == 0 ? 1 : size); }

// Every form ends in __libc_free, whatever size or alignment is passed, because all the operator
// new forms above take their memory from the same glibc heap.
void operator delete (void* p) noexcept                                 { countDelete (p); __libc_free (p); }
void operator delete[] (void* p) noexcept                               { countDelete (p); __libc_free (p); }
void operator delete (void* p, size_t) noexcept                         { countDelete (p); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept                       { countDelete (p); __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept          { countDelete (p); __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept        { countDelete (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept               { countDelete (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept             { countDelete (p); __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept       { countDelete (p); __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept     { countDelete (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { countDelete (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { countDelete (p); __libc_free (p); }
