#pragma once

// "snapshot" (trigger, x): passes x through and samples it wherever the trigger leaves (near) zero
// upwards; each event collection emits one "snapshot" event {data, source} with the latest sample.
//
// Threads: samples cross to the message thread as a latest value, so after a stall of the event
// collection the page gets the newest sample, never a stale one.

#include "../GraphNode.h"
#include "../LatestValueHandOver.h"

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
                valuesToMessage.publish(x[i]);
            rtLastTrigger = trigger[i];
            out[i] = x[i];
        }
    }

    // Message thread.
    void processEvents(const EventHandler& handler) override
    {
        if (! valuesToMessage.adoptLatest())
            return;
        const float latest = valuesToMessage.readerValue();
        handler("snapshot", js::Object {{"data", static_cast<double>(latest)}, {"source", getPropertyOr("name", js::Undefined {})}});
    }

private:
    LatestValueHandOver<float> valuesToMessage;  // the audio thread writes, the message thread reads
    float rtLastTrigger = 0.0f;  // audio thread only
};

}  // namespace elem
