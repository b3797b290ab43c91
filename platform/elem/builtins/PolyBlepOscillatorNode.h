#pragma once

// "blepsaw", "blepsquare" and "bleptriangle" (frequency Hz): band-limited oscillators that smooth
// each discontinuity with a polynomial step (PolyBLEP). The saw and square span [-1, 1]; the triangle
// integrates the square without a leak and spans [0, 2].

#include "../GraphNode.h"

#include <algorithm>
#include <cmath>

namespace elem {

enum class BlepShape { saw, square, triangle };

template <BlepShape Shape>
class PolyBlepOscillatorNode : public GraphNode {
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
        const float* frequency = context.inputData[0];
        const float sampleRate = static_cast<float>(getSampleRate());
        for (std::size_t i = 0; i < n; ++i) {
            const float inc = sampleRate > 0.0f ? frequency[i] / sampleRate : 0.0f;
            out[i] = next(inc);
            rtPhase += inc;
            // floor rather than one subtraction: a negative or huge increment still stays in [0, 1).
            if (rtPhase >= 1.0f || rtPhase < 0.0f)
                rtPhase -= std::floor(rtPhase);
            if (! std::isfinite(rtPhase))
                rtPhase = 0.0f;
        }
    }

private:
    float next(float inc)
    {
        const float p = rtPhase;
        if constexpr (Shape == BlepShape::saw) {
            return 2.0f * p - 1.0f - blep(p, inc);
        } else {
            const float square = (p < 0.5f ? 1.0f : -1.0f) + blep(p, inc) - blep(std::fmod(p + 0.5f, 1.0f), inc);
            if constexpr (Shape == BlepShape::square)
                return square;
            rtIntegrator += 4.0f * inc * square;
            return rtIntegrator;
        }
    }

    // The correction around a step at phase 0 for an increment of inc.
    static float blep(float p, float inc)
    {
        if (p < inc) {
            const float t = p / inc;
            return 2.0f * t - t * t - 1.0f;
        }
        if (p > 1.0f - inc) {
            const float t = (p - 1.0f) / inc;
            return t * t + 2.0f * t + 1.0f;
        }
        return 0.0f;
    }

    // Audio thread only.
    float rtPhase = 0.0f;
    float rtIntegrator = 0.0f;
};

}  // namespace elem
