#pragma once

// Fixed delays: "sdelay" (x) delays by exactly "size" samples (default: the block size; 0 passes x
// through), and "z" (x) by one sample.
//
// Threads: a new "size" builds a zeroed line of at least size + block size samples (a power of two,
// so indices wrap with a mask) on the message thread and hands it over through an AudioHandOver
// together with the length; the audio thread starts it from index 0 (the old history is dropped).

#include "../GraphNode.h"
#include "AudioHandOver.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace elem {

class SampleDelayNode : public GraphNode {
public:
    // Longest delay a "size" may ask for (about 23 minutes at 48 kHz); longer answers 6.
    static constexpr double maxSize = 1 << 26;

    // Message thread.
    SampleDelayNode(NodeId id, double sampleRate, int blockSize) : GraphNode(id, sampleRate, blockSize)
    {
        SampleDelayNode::setProperty("size", js::Value(blockSize));
    }

    // Message thread. "size": a Number (5) from 0 to maxSize (6).
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "size") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            if (! (value.getNumber() >= 0.0 && value.getNumber() <= maxSize))
                return ReturnCode::invalidPropertyValue;
            auto line = lines.acquire();
            line->delay = static_cast<std::size_t>(value.getNumber());
            line->samples.assign(std::bit_ceil(line->delay + static_cast<std::size_t>(getBlockSize())), 0.0f);
            lines.send(std::move(line));
        }
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { lines.releaseStale(); }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (lines.receive(rtLine))
            rtWrite = 0;
        if (context.numInputChannels < 1 || ! rtLine || rtLine->samples.empty()) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        // The line holds delay + block size samples, so this block's writes never reach what it reads.
        const float* x = context.inputData[0];
        float* line = rtLine->samples.data();
        const std::size_t mask = rtLine->samples.size() - 1;
        const std::size_t start = rtWrite;
        for (std::size_t i = 0; i < n; ++i)
            line[(start + i) & mask] = x[i];
        const std::size_t readStart = start + rtLine->samples.size() - rtLine->delay;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = line[(readStart + i) & mask];
        rtWrite = (start + n) & mask;
    }

private:
    struct Line {
        std::size_t delay = 0;
        std::vector<float> samples;  // a power of two long, at least delay + block size
    };

    AudioHandOver<Line> lines;

    // Audio thread only.
    Line* rtLine = nullptr;
    std::size_t rtWrite = 0;
};

// "z" (x): the previous sample of x (0 at first).
class SingleSampleDelayNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 1) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* x = context.inputData[0];
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = rtPrevious;
            rtPrevious = x[i];
        }
    }

private:
    float rtPrevious = 0.0f;  // audio thread only
};

}  // namespace elem
