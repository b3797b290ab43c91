#pragma once

// "snapshot" (trigger, x): passes x through and samples it wherever the trigger leaves (near) zero
// upwards; each event collection emits one "snapshot" event {data, source} with the latest sample.
//
// Threads: samples cross to the message thread through a 32-slot SpscQueue; when 31 are waiting, new
// ones are dropped until the message thread catches up.

#include "../GraphNode.h"
#include "../SpscQueue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace elem {

class SnapshotNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 2) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        constexpr float epsilon = std::numeric_limits<float>::epsilon();
        const float* trigger = context.inputData[0];
        const float* x = context.inputData[1];
        for (std::size_t i = 0; i < n; ++i) {
            if (std::abs(rtLastTrigger) <= epsilon && trigger[i] > epsilon)
                valuesToMessage.push(x[i]);
            rtLastTrigger = trigger[i];
            out[i] = x[i];
        }
    }

    // Message thread.
    void processEvents(const EventHandler& handler) override
    {
        float latest = 0.0f;
        bool any = false;
        for (float v; valuesToMessage.pop(v);) {
            latest = v;
            any = true;
        }
        if (any)
            handler("snapshot", js::Object {{"data", static_cast<double>(latest)}, {"source", getPropertyOr("name", js::Undefined {})}});
    }

private:
    static constexpr std::size_t valueSlots = 32;
    SpscQueue<float, valueSlots> valuesToMessage;
    float rtLastTrigger = 0.0f;  // audio thread only
};

}  // namespace elem
