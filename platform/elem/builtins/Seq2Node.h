#pragma once

// "seq2" (trigger, [reset]): the same properties as "seq", but it reads the value at index
// offset + (rising trigger edges since the last reset) on every sample, so a reset lands at once.
// The first edge after a reset therefore reads seq[offset + 1]; before any edge it reads seq[offset]
// (heard with "hold"). Past the end it wraps with "loop", keeps the last value with "hold", and is
// silent otherwise.
//
// Threads: "seq" travels to the audio thread through an AudioHandOver; offset, hold and loop are
// atomics, offset read once per block. An empty sequence is silence.

#include "../GraphNode.h"
#include "AudioHandOver.h"
#include "ChangeDetector.h"
#include "SequenceParsing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace elem {

class Seq2Node : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "seq") {
            auto values = sequences.acquire();
            if (const int code = readNumberSequence(value, *values); code != ReturnCode::ok)
                return code;
            sequences.send(std::move(values));
        } else if (key == "offset") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            if (! (value.getNumber() >= 0.0))
                return ReturnCode::invalidPropertyValue;
            offset.store(static_cast<std::uint64_t>(std::min(value.getNumber(), maxOffset)), std::memory_order_relaxed);
        } else if (key == "hold" || key == "loop") {
            if (! value.isBool())
                return ReturnCode::invalidPropertyType;
            (key == "hold" ? hold : loop).store(value.getBool(), std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { sequences.releaseStale(); }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        sequences.receive(rtSequence);
        if (context.numInputChannels < 1 || ! rtSequence || rtSequence->empty()) {
            std::fill_n(out, n, 0.0f);
            return;
        }

        const std::vector<float>& values = *rtSequence;
        const std::uint64_t length = values.size();
        const float* trigger = context.inputData[0];
        const float* reset = context.numInputChannels > 1 ? context.inputData[1] : nullptr;
        const std::uint64_t first = offset.load(std::memory_order_relaxed);
        const bool holding = hold.load(std::memory_order_relaxed);
        const bool looping = loop.load(std::memory_order_relaxed);

        for (std::size_t i = 0; i < n; ++i) {
            if (triggerEdge.rises(trigger[i]))
                ++rtEdges;
            // After the trigger, so that a reset on the same sample wins.
            if (reset != nullptr && resetEdge.rises(reset[i]))
                rtEdges = 0;

            const std::uint64_t index = first + rtEdges;
            float v = 0.0f;
            if (index < length)
                v = values[index];
            else if (looping)
                v = values[index % length];
            else if (holding)
                v = values[length - 1];
            out[i] = holding ? v : v * trigger[i];
        }
    }

private:
    static constexpr double maxOffset = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

    AudioHandOver<std::vector<float>> sequences;
    std::atomic<std::uint64_t> offset {0};
    std::atomic<bool> hold {false};
    std::atomic<bool> loop {true};

    // Audio thread only.
    const std::vector<float>* rtSequence = nullptr;
    std::uint64_t rtEdges = 0;
    ChangeDetector triggerEdge;
    ChangeDetector resetEdge;
};

}  // namespace elem
