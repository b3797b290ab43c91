#pragma once

// "seq" (trigger, [reset]): steps through its "seq" values, one step per rising trigger edge.
// Without "hold" the value sounds only while the trigger is high (value times trigger); with "hold" it
// stays until the next step. "loop" (default true) wraps at the end; otherwise the sequence stops
// after its last value. A rising reset edge makes the next step read index "offset".
//
// Threads: "seq" travels to the audio thread through an AudioHandOver; offset, hold and loop are
// atomics. An empty sequence is silence.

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

class SequenceNode : public GraphNode {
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
            offset.store(static_cast<std::size_t>(std::min(value.getNumber(), maxOffset)), std::memory_order_relaxed);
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

        if (sequences.receive(rtSequence) && ! rtSequence->empty()) {
            // A new sequence keeps the position (folded into its length) and, once playing, its value.
            rtIndex %= rtSequence->size();
            if (rtStarted)
                rtHeld = (*rtSequence)[rtIndex];
        }
        if (context.numInputChannels < 1 || ! rtSequence || rtSequence->empty()) {
            std::fill_n(out, n, 0.0f);
            return;
        }

        const std::vector<float>& values = *rtSequence;
        const std::size_t length = values.size();
        const float* trigger = context.inputData[0];
        const float* reset = context.numInputChannels > 1 ? context.inputData[1] : nullptr;
        const std::size_t resetIndex = offset.load(std::memory_order_relaxed);
        const bool holding = hold.load(std::memory_order_relaxed);
        const bool looping = loop.load(std::memory_order_relaxed);

        for (std::size_t i = 0; i < n; ++i) {
            if (reset != nullptr && resetEdge.rises(reset[i]))
                rtIndex = resetIndex;
            if (triggerEdge.rises(trigger[i])) {
                rtHeld = values[std::min(rtIndex, length - 1)];
                rtStarted = true;
                if (++rtIndex >= length && looping)
                    rtIndex = 0;
            }
            if (rtIndex < length)
                out[i] = holding ? rtHeld : rtHeld * trigger[i];
            else
                out[i] = holding ? rtHeld : 0.0f;
        }
    }

private:
    static constexpr double maxOffset = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

    AudioHandOver<std::vector<float>> sequences;
    std::atomic<std::size_t> offset {0};
    std::atomic<bool> hold {false};
    std::atomic<bool> loop {true};

    // Audio thread only.
    const std::vector<float>* rtSequence = nullptr;
    std::size_t rtIndex = 0;
    float rtHeld = 0.0f;
    bool rtStarted = false;
    ChangeDetector triggerEdge;
    ChangeDetector resetEdge;
};

}  // namespace elem
