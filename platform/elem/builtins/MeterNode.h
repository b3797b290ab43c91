#pragma once

// "meter": passes its input through and reports the latest block's minimum and maximum as a "meter"
// event {max, min, source}. Readouts cross from the audio thread to the message thread through a queue.

#include "../GraphNode.h"
#include "../SpscQueue.h"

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
        const float* in = context.inputData[0];
        float lo = 0.0f;
        float hi = 0.0f;
        if (n > 0) {
            lo = hi = in[0];
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = in[i];
                lo = std::min(lo, in[i]);
                hi = std::max(hi, in[i]);
            }
        }
        readoutsToMessage.push(Readout {lo, hi});  // a full queue drops this block's readout
    }

    // Message thread. Emits one event with the newest readout.
    void processEvents(const EventHandler& handler) override
    {
        Readout latest;
        bool any = false;
        for (Readout r; readoutsToMessage.pop(r);) {
            latest = r;
            any = true;
        }
        if (! any)
            return;
        handler("meter", js::Object {{"max", static_cast<double>(latest.max)},
                                     {"min", static_cast<double>(latest.min)},
                                     {"source", getPropertyOr("name", js::Undefined {})}});
    }

private:
    struct Readout {
        float min = 0.0f;
        float max = 0.0f;
    };
    static constexpr std::size_t readoutSlots = 32;
    SpscQueue<Readout, readoutSlots> readoutsToMessage;
};

}  // namespace elem
