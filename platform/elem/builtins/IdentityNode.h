/*
 * Copies one chosen input to the output each block; the message thread sets the index through an
 * atomic, and the audio thread reads it once per block.
 */
#pragma once

// "in": copies the input selected by "channel" (default 0); silence when there is no such input.

#include "../GraphNode.h"

#include <algorithm>
#include <atomic>

namespace elem {

class IdentityNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "channel") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            // toInt32 truncates, saturates and maps NaN to 0, so 2.7 selects input 2 and -1 yields
            // silence in process.
            channel.store(js::toInt32(value.getNumber()), std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        const int ch = channel.load(std::memory_order_relaxed);
        float* out = context.outputData[0];
        // The negative check comes before the cast so the size comparison stays meaningful; for
        // example, channel 3 with 2 inputs falls through to silence here.
        if (ch < 0 || static_cast<std::size_t>(ch) >= context.numInputChannels) {
            std::fill_n(out, context.numSamples, 0.0f);
            return;
        }
        std::copy_n(context.inputData[ch], context.numSamples, out);
    }

private:
    std::atomic<int> channel {0};
};

}  // namespace elem
