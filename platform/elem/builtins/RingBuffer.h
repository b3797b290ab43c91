#pragma once

// A single-producer single-consumer ring of audio frames with several channels, for analyzers that
// hand recorded audio from the audio thread to the message thread ("scope", "capture"). The capacity
// is a power of two and at most capacity - 1 frames are readable. A write into a full ring keeps what
// fits and drops the rest: only the reader ever moves the read position, so the two threads never
// write the same index.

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

    // Writer (audio thread): no locks, no allocation. Appends up to numFrames frames of
    // data[0..numChannels) (a null channel pointer writes zeros) and returns how many fitted.
    std::size_t write(const float* const* data, std::size_t numChannels, std::size_t numFrames)
    {
        const std::uint64_t w = writeCount.load(std::memory_order_relaxed);
        const std::uint64_t r = readCount.load(std::memory_order_acquire);
        const std::size_t space = capacity - 1 - static_cast<std::size_t>(w - r);
        const std::size_t count = std::min(space, numFrames);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const float* source = c < numChannels ? data[c] : nullptr;
            for (std::size_t i = 0; i < count; ++i)
                channels[c][(w + i) & (capacity - 1)] = source != nullptr ? source[i] : 0.0f;
        }
        writeCount.store(w + count, std::memory_order_release);
        return count;
    }

    // Reader (message thread). Frames ready to read.
    std::size_t available() const
    {
        return static_cast<std::size_t>(writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_relaxed));
    }

    // Total frames written so far; positions the writer publishes refer to this count. Either thread.
    std::uint64_t framesWritten() const { return writeCount.load(std::memory_order_acquire); }
    // Reader. Total frames read so far.
    std::uint64_t framesRead() const { return readCount.load(std::memory_order_relaxed); }

    // Reader. Copies the oldest numFrames frames of channel c into out[c] for c < numOut and consumes
    // them; false (nothing consumed) when fewer are available.
    bool read(float* const* out, std::size_t numOut, std::size_t numFrames)
    {
        if (available() < numFrames)
            return false;
        const std::uint64_t r = readCount.load(std::memory_order_relaxed);
        for (std::size_t c = 0; c < std::min(numOut, channels.size()); ++c)
            for (std::size_t i = 0; i < numFrames; ++i)
                out[c][i] = channels[c][(r + i) & (capacity - 1)];
        readCount.store(r + numFrames, std::memory_order_release);
        return true;
    }

private:
    const std::size_t capacity;
    std::vector<std::vector<float>> channels;
    std::atomic<std::uint64_t> writeCount {0};  // written by the writer only
    std::atomic<std::uint64_t> readCount {0};   // written by the reader only
};

}  // namespace elem
