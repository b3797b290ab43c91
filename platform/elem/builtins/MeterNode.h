#pragma once

// "meter": passes its input through and reports the latest block's minimum and maximum as a "meter"
// event {max, min, source}. A block of no samples has no extremes and reports nothing.
//
// Threads: readouts cross from the audio thread to the message thread as a latest value: after a
// stall of the event collection the page gets the newest readout, never a stale one.

#include "../GraphNode.h"
#include "../LatestValueHandOver.h"

#include <algorithm>

namespace elem {

class MeterNode : public GraphNode {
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
        if (n == 0)
            return;
        const float* in = context.inputData[0];
        float lo = in[0];
        float hi = in[0];
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = in[i];
            lo = std::min(lo, in[i]);
            hi = std::max(hi, in[i]);
        }
        readoutsToMessage.publish(Readout {lo, hi});
    }

    // Message thread. Emits one event with the newest readout, if one came since the last call.
    void processEvents(const EventHandler& handler) override
    {
        if (! readoutsToMessage.adoptLatest())
            return;
        const Readout latest = readoutsToMessage.readerValue();
        handler("meter", js::Object {{"max", static_cast<double>(latest.max)},
                                     {"min", static_cast<double>(latest.min)},
                                     {"source", getPropertyOr("name", js::Undefined {})}});
    }

private:
    struct Readout {
        float min = 0.0f;
        float max = 0.0f;
    };
    LatestValueHandOver<Readout> readoutsToMessage;  // the audio thread writes, the message thread reads
};

}  // namespace elem
