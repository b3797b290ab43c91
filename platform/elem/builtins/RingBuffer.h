#pragma once

// A single-producer single-consumer ring of audio frames with several channels, for analyzers that
// hand recorded audio from the audio thread to the message thread ("scope", "capture"). The capacity
// is a power of two and at most capacity - 1 frames are readable. The ring keeps the newest frames: a
// write into a full ring drops the oldest unread frames to make room, so after a stall of the reader
// it holds the latest audio.
//
// The reader position and a "reading" flag share one atomic word. The writer may move the position
// forward (dropping frames) only while the reader is not copying, with a compare-and-swap that fails
// once the reader has raised its flag; the reader raises the flag the same way. So the two threads
// never touch the same frame at once. In the rare case that the reader is copying while the ring is
// full, the writer keeps what fits and drops the rest of its frames instead.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace elem {

class MultiChannelRingBuffer {
public:
    // Message thread (construction allocates).
    MultiChannelRingBuffer(std::size_t numChannels, std::size_t minCapacity)
        : capacity(std::bit_ceil(std::max<std::size_t>(minCapacity, 2))), channels(numChannels, std::vector<float>(capacity, 0.0f))
    {
    }

    std::size_t getCapacity() const { return capacity; }
    std::size_t getNumChannels() const { return channels.size(); }

    // Writer (audio thread): no locks, no allocation. Appends numFrames frames of data[0..numChannels)
    // (a null channel pointer writes zeros), dropping the oldest unread frames when they do not fit;
    // of a write longer than the ring only its last capacity - 1 frames are kept. Returns how many
    // frames it appended.
    std::size_t write(const float* const* data, std::size_t numChannels, std::size_t numFrames)
    {
        const std::uint64_t w = writeCount.load(std::memory_order_relaxed);
        const std::size_t wanted = std::min(numFrames, capacity - 1);
        std::uint64_t state = readState.load(std::memory_order_acquire);
        std::size_t space = capacity - 1 - static_cast<std::size_t>(w - positionOf(state));
        while (space < wanted && ! isReading(state)) {
            // Drop the oldest frames the write needs; fails (and looks again) when the reader has
            // just moved or started copying.
            const std::uint64_t dropped = pack(positionOf(state) + (wanted - space), false);
            if (readState.compare_exchange_weak(state, dropped, std::memory_order_acq_rel, std::memory_order_acquire))
                state = dropped;
            space = capacity - 1 - static_cast<std::size_t>(w - positionOf(state));
        }
        const std::size_t count = std::min(space, wanted);
        const std::size_t skip = numFrames - wanted;  // a write longer than the ring keeps its end
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const float* source = c < numChannels ? data[c] : nullptr;
            for (std::size_t i = 0; i < count; ++i)
                channels[c][(w + i) & (capacity - 1)] = source != nullptr ? source[skip + i] : 0.0f;
        }
        writeCount.store(w + count, std::memory_order_release);
        return count;
    }

    // Reader (message thread). Frames ready to read; the writer may drop some of them meanwhile.
    std::size_t available() const
    {
        return static_cast<std::size_t>(writeCount.load(std::memory_order_acquire) - positionOf(readState.load(std::memory_order_acquire)));
    }

    // Total frames written so far; positions the writer publishes refer to this count. Either thread.
    std::uint64_t framesWritten() const { return writeCount.load(std::memory_order_acquire); }

    // Reader. Copies the oldest numFrames frames of channel c into out[c] for c < numOut and consumes
    // them; false (nothing consumed) when fewer are available. firstFrame, when given, receives the
    // count of frames written before the first one copied (frames the writer dropped are skipped).
    bool read(float* const* out, std::size_t numOut, std::size_t numFrames, std::uint64_t* firstFrame = nullptr)
    {
        // Raise the flag: from here on the writer leaves the unread frames alone.
        std::uint64_t state = readState.load(std::memory_order_acquire);
        while (! readState.compare_exchange_weak(state, pack(positionOf(state), true), std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
        const std::uint64_t r = positionOf(state);
        const std::uint64_t w = writeCount.load(std::memory_order_acquire);
        if (w - r < numFrames) {
            readState.store(pack(r, false), std::memory_order_release);
            return false;
        }
        for (std::size_t c = 0; c < std::min(numOut, channels.size()); ++c)
            for (std::size_t i = 0; i < numFrames; ++i)
                out[c][i] = channels[c][(r + i) & (capacity - 1)];
        if (firstFrame != nullptr)
            *firstFrame = r;
        readState.store(pack(r + numFrames, false), std::memory_order_release);
        return true;
    }

private:
    static constexpr std::uint64_t pack(std::uint64_t position, bool reading) { return (position << 1) | (reading ? 1u : 0u); }
    static constexpr std::uint64_t positionOf(std::uint64_t state) { return state >> 1; }
    static constexpr bool isReading(std::uint64_t state) { return (state & 1u) != 0; }

    const std::size_t capacity;
    std::vector<std::vector<float>> channels;
    std::atomic<std::uint64_t> writeCount {0};  // written by the writer only
    std::atomic<std::uint64_t> readState {0};   // read position << 1 | reading; moved forward by both
};

}  // namespace elem
