/*
 * Fills the first output with one number per block and ignores inputs: ConstNode uses a value the
 * message thread writes to an atomic, SampleRateNode uses the runtime's sample rate.
 */
#pragma once

// "const": outputs its "value" (default 1.0) on every sample; children are ignored.

#include "../GraphNode.h"

#include <algorithm>
#include <atomic>

namespace elem {

class ConstNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "value") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            // A relaxed store is enough because the audio thread reads this once per block and
            // nothing else is ordered against it.
            constant.store(static_cast<float>(value.getNumber()), std::memory_order_relaxed);
        }
        // A non-Number "value" returns before the base records it, while any other key goes
        // straight to the base.
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        std::fill_n(context.outputData[0], context.numSamples, constant.load(std::memory_order_relaxed));
    }

private:
    std::atomic<float> constant {1.0f};
};

// "sr": outputs the runtime's sample rate.
class SampleRateNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    void process(const BlockContext& context) override
    {
        std::fill_n(context.outputData[0], context.numSamples, static_cast<float>(getSampleRate()));
    }
};

}  // namespace elem
