#pragma once

// "rand": uniform noise in [0, 1] from a 32-bit linear congruential generator, one value per sample;
// children are ignored. "seed" (a Number, taken modulo 2^32) restarts the generator from the next
// block. Without a seed, each node starts from the C library's next rand() value.
//
// Threads: a new seed crosses to the audio thread in one atomic word (the seed plus a "new" bit), so
// the audio thread never sees half a write and adopts each seed exactly once.

#include "../GraphNode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace elem {

class UniformRandomNoiseNode : public GraphNode {
public:
    // Message thread.
    UniformRandomNoiseNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode(id, sampleRate, blockSize), rtState(static_cast<std::uint32_t>(std::rand()))
    {
    }

    // Message thread. "seed": a Number (5).
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "seed") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            pendingSeed.store(freshBit | toSeed(value.getNumber()), std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        if (const std::uint64_t seed = pendingSeed.exchange(0, std::memory_order_relaxed); (seed & freshBit) != 0)
            rtState = static_cast<std::uint32_t>(seed);

        float* out = context.outputData[0];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            rtState = rtState * 214013u + 2531011u;
            out[i] = static_cast<float>((rtState >> 16) & 0x7FFFu) / 32767.0f;
        }
    }

private:
    static constexpr std::uint64_t freshBit = std::uint64_t {1} << 32;

    // Truncates towards zero and wraps modulo 2^32, so -1 seeds 4294967295.
    static std::uint64_t toSeed(double number)
    {
        if (! std::isfinite(number))
            return 0;
        const double truncated = std::trunc(std::fmod(number, 4294967296.0));
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(truncated));
    }

    std::atomic<std::uint64_t> pendingSeed {0};
    std::uint32_t rtState;  // audio thread only
};

}  // namespace elem
