// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace fenlow
{

// Fixed-capacity single-producer / single-consumer ring of trivially copyable records.
// The storage is allocated once by the constructor; push() and pop() never allocate,
// lock or block, so the audio thread may be the producer. Exactly one thread may push
// and exactly one (other) thread may peek/pop.
template <typename Record>
class SpscRing
{
public:
    explicit SpscRing (size_t capacityToUse)
        : capacity (capacityToUse + 1), slots (new Record[capacityToUse + 1])
    {
    }

    // Producer side. Returns false (and drops the record) when the ring is full.
    bool push (const Record& record) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        const auto next = advance (w);

        if (next == readIndex.load (std::memory_order_acquire))
            return false;

        slots[w] = record;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest record, or nullptr when empty. Valid until pop().
    const Record* front() const noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);

        if (r == writeIndex.load (std::memory_order_acquire))
            return nullptr;

        return &slots[r];
    }

    void pop() noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        readIndex.store (advance (r), std::memory_order_release);
    }

private:
    size_t advance (size_t index) const noexcept    { return index + 1 == capacity ? 0 : index + 1; }

    const size_t capacity;
    std::unique_ptr<Record[]> slots;
    alignas (64) std::atomic<size_t> writeIndex { 0 };
    alignas (64) std::atomic<size_t> readIndex { 0 };
};

} // namespace fenlow
