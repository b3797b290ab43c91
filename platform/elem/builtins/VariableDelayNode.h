#pragma once

// "delay" (length in samples, feedback, x): a delay line of "size" samples (default: the block size)
// read at a per-sample, fractional length between 0 and size, with linear interpolation. The delayed
// signal, times the feedback clamped to [-1, 1], is added back into the line. A length of (almost)
// zero passes x straight through and leaves feedback out.
//
// Threads: a new "size" builds a zeroed line on the message thread and hands it over through an
// AudioHandOver; the audio thread starts writing it from index 0 (the old history is dropped).

#include "../GraphNode.h"
#include "AudioHandOver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace elem {

class VariableDelayNode : public GraphNode {
public:
    // Longest line a "size" may ask for (about 23 minutes at 48 kHz); longer answers 6.
    static constexpr double maxSize = 1 << 26;

    // Message thread.
    VariableDelayNode(NodeId id, double sampleRate, int blockSize) : GraphNode(id, sampleRate, blockSize)
    {
        VariableDelayNode::setProperty("size", js::Value(blockSize));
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
            line->assign(static_cast<std::size_t>(value.getNumber()), 0.0f);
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
        if (context.numInputChannels < 3) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* length = context.inputData[0];
        const float* feedback = context.inputData[1];
        const float* x = context.inputData[2];
        const std::size_t size = rtLine ? rtLine->size() : 0;
        if (size == 0) {
            std::copy_n(x, n, out);  // no room to delay: every length reads as zero
            return;
        }

        float* line = rtLine->data();
        constexpr float epsilon = std::numeric_limits<float>::epsilon();
        for (std::size_t i = 0; i < n; ++i) {
            // NaN falls through to the zero-length branch, so every read stays inside the line.
            const float d = std::min(length[i], static_cast<float>(size));
            if (! (d > epsilon)) {
                line[rtWrite] = x[i];
                out[i] = x[i];
            } else {
                const double r = static_cast<double>(size + rtWrite) - static_cast<double>(d);
                const double whole = std::floor(r);
                const std::size_t left = static_cast<std::size_t>(whole) % size;
                const std::size_t right = (left + 1) % size;
                const float frac = static_cast<float>(r - whole);
                const float delayed = line[left] + frac * (line[right] - line[left]);
                line[rtWrite] = x[i] + std::clamp(feedback[i], -1.0f, 1.0f) * delayed;
                out[i] = delayed;
            }
            if (++rtWrite == size)
                rtWrite = 0;
        }
    }

private:
    AudioHandOver<std::vector<float>> lines;

    // Audio thread only.
    std::vector<float>* rtLine = nullptr;
    std::size_t rtWrite = 0;
};

}  // namespace elem
