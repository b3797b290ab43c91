#pragma once

// "phasor" (frequency in Hz) and "sphasor" (frequency, reset): a ramp from 0 up to 1 that wraps.
// "sphasor" restarts at 0 on every sample where its reset input rises.

#include "../GraphNode.h"

#include <algorithm>
#include <cmath>

namespace elem {

template <bool WithReset>
class PhasorNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        constexpr std::size_t inputsNeeded = WithReset ? 2 : 1;
        if (context.numInputChannels < inputsNeeded) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* frequency = context.inputData[0];
        const float period = static_cast<float>(1.0 / getSampleRate());
        float p = phase;

        if constexpr (WithReset) {
            const float* reset = context.inputData[1];
            for (std::size_t i = 0; i < n; ++i) {
                if (reset[i] > lastReset)
                    p = 0.0f;
                lastReset = reset[i];
                out[i] = p;
                p = wrap(p + frequency[i] * period);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = p;
                p = wrap(p + frequency[i] * period);
            }
        }
        phase = p;
    }

private:
    static float wrap(float x) { return x - std::floor(x); }

    float phase = 0.0f;      // audio thread only
    float lastReset = 0.0f;  // audio thread only
};

}  // namespace elem
