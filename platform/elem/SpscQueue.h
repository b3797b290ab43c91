#pragma once

// The one way objects cross between two threads: a bounded single-producer single-consumer ring.
// SlotCount slots hold at most SlotCount - 1 items (one slot always stays free, so "full" and "empty"
// never look alike). A push into a full ring is refused and the item stays with the caller; nothing is
// ever overwritten. Neither side locks or allocates; popped slots are left moved-from, so the last
// reference to a pushed object never dies inside the ring.

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace elem {

template <typename T, std::size_t SlotCount>
class SpscQueue {
    static_assert(SlotCount >= 2, "a ring needs one free slot plus room for an item");

public:
    static constexpr std::size_t capacity = SlotCount - 1;

    // Producer thread only. Moves the item in and returns true, or returns false (item untouched) when full.
    bool push(T&& item)
    {
        const std::size_t write = writeIndex.load(std::memory_order_relaxed);
        const std::size_t next = advance(write);
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[write] = std::move(item);
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    bool push(const T& item)
    {
        T copy(item);
        return push(std::move(copy));
    }

    // Consumer thread only. Moves the oldest item out, or returns false when empty.
    bool pop(T& out)
    {
        const std::size_t read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return false;
        out = std::move(slots[read]);
        readIndex.store(advance(read), std::memory_order_release);
        return true;
    }

    // Either thread; only a hint, since the other side may change it at once.
    std::size_t size() const
    {
        const std::size_t write = writeIndex.load(std::memory_order_acquire);
        const std::size_t read = readIndex.load(std::memory_order_acquire);
        return write >= read ? write - read : SlotCount - read + write;
    }

private:
    static constexpr std::size_t advance(std::size_t index) { return index + 1 == SlotCount ? 0 : index + 1; }

    std::array<T, SlotCount> slots {};
    alignas(64) std::atomic<std::size_t> writeIndex {0};
    alignas(64) std::atomic<std::size_t> readIndex {0};
};

}  // namespace elem
