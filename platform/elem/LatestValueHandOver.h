#pragma once

// Hands the newest of a stream of values from a writer thread to a reader thread, dropping the ones
// the reader never got to. Three slots: one owned by the writer, one by the reader, one in between.
// One atomic word holds the middle slot's index, whether it carries a value the reader has not
// adopted yet, and the reader's slot index.
//
// Only the writer ever assigns or clears a slot, so the last reference to a value always dies on the
// writer's thread; the reader only swaps indices. That is what lets the audio thread adopt render
// sequences without freeing anything, with no limit on how many commits pile up while it is stalled.

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

namespace elem {

template <typename T>
class LatestValueHandOver {
public:
    // Writer thread. Publishes a value; a published value the reader never adopted is released here.
    void publish(T value)
    {
        slots[writerSlot] = std::move(value);
        std::uint32_t expected = state.load(std::memory_order_relaxed);
        std::uint32_t desired;
        do {
            desired = pack(writerSlot, true, readerOf(expected));
        } while (! state.compare_exchange_weak(expected, desired, std::memory_order_acq_rel, std::memory_order_relaxed));
        writerSlot = middleOf(expected);
        slots[writerSlot] = T {};
    }

    // Writer thread. Releases the value the reader has moved past, if it still sits in the middle slot.
    void releaseStale()
    {
        std::uint32_t expected = state.load(std::memory_order_relaxed);
        while (! isFresh(expected)) {
            const std::uint32_t desired = pack(writerSlot, false, readerOf(expected));
            if (state.compare_exchange_weak(expected, desired, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                writerSlot = middleOf(expected);
                slots[writerSlot] = T {};
                return;
            }
        }
    }

    // Writer thread. The value the reader adopted last (it stays alive until the writer's next call).
    const T& peekReaderValue() const { return slots[readerOf(state.load(std::memory_order_acquire))]; }

    // Reader thread: no locks, no allocation, no destruction. Adopts the newest published value if
    // there is one; returns whether it did.
    bool adoptLatest() noexcept
    {
        std::uint32_t expected = state.load(std::memory_order_acquire);
        while (isFresh(expected)) {
            const std::uint32_t desired = pack(readerOf(expected), false, middleOf(expected));
            if (state.compare_exchange_weak(expected, desired, std::memory_order_acq_rel, std::memory_order_acquire))
                return true;
        }
        return false;
    }

    // Reader thread. The adopted value (default-constructed before the first adoption).
    const T& readerValue() const noexcept { return slots[readerOf(state.load(std::memory_order_relaxed))]; }

private:
    static constexpr std::uint32_t pack(std::uint32_t middle, bool fresh, std::uint32_t reader)
    {
        return middle | (fresh ? 4u : 0u) | (reader << 3);
    }
    static constexpr std::uint32_t middleOf(std::uint32_t s) { return s & 3u; }
    static constexpr bool isFresh(std::uint32_t s) { return (s & 4u) != 0; }
    static constexpr std::uint32_t readerOf(std::uint32_t s) { return (s >> 3) & 3u; }

    std::array<T, 3> slots {};
    std::uint32_t writerSlot = 0;                   // writer thread only
    std::atomic<std::uint32_t> state {pack(1, false, 2)};
};

}  // namespace elem
