#pragma once

// Simple filters whose coefficients arrive as signals, sample by sample: "pole", "env", "biquad",
// "prewarp" and "mm1p". Filter state belongs to the audio thread and is never reset; the only
// property ("mode" of mm1p) is an atomic.

#include "../GraphNode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace elem {

// "pole" (p, x): y[n] = x[n] + p[n] * y[n-1].
class OnePoleNode : public GraphNode {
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
        const float* p = context.inputData[0];
        const float* x = context.inputData[1];
        for (std::size_t i = 0; i < n; ++i) {
            rtY = x[i] + p[i] * rtY;
            out[i] = rtY;
        }
    }

private:
    float rtY = 0.0f;  // audio thread only
};

// "env" (attack pole, release pole, x): follows |x| through a one-pole filter whose pole is the
// attack pole while |x| rises above the output and the release pole otherwise.
class EnvelopeNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 3) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* attack = context.inputData[0];
        const float* release = context.inputData[1];
        const float* x = context.inputData[2];
        for (std::size_t i = 0; i < n; ++i) {
            const float v = std::abs(x[i]);
            const float pole = v > rtY ? attack[i] : release[i];
            rtY = pole * (rtY - v) + v;
            out[i] = rtY;
        }
    }

private:
    float rtY = 0.0f;  // audio thread only
};

// "biquad" (b0, b1, b2, a1, a2, x): a second-order section in transposed direct form II.
class BiquadFilterNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 6) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* const* in = context.inputData;
        const float* x = in[5];
        for (std::size_t i = 0; i < n; ++i) {
            const float y = in[0][i] * x[i] + rtS1;
            rtS1 = in[1][i] * x[i] - in[3][i] * y + rtS2;
            rtS2 = in[2][i] * x[i] - in[4][i] * y;
            out[i] = y;
        }
    }

private:
    // Audio thread only.
    float rtS1 = 0.0f;
    float rtS2 = 0.0f;
};

// "prewarp" (cutoff Hz): tan(pi * fc / sr), the gain a one-pole TPT filter ("mm1p") needs for that
// cutoff.
class CutoffPrewarpNode : public GraphNode {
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
        const float* fc = context.inputData[0];
        const double period = 1.0 / getSampleRate();
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(std::tan(2.0 * std::numbers::pi * static_cast<double>(fc[i]) * period / 2.0));
    }
};

// "mm1p" (g, x): a one-pole topology-preserving filter with its gain g (see "prewarp") clamped to
// [0, 0.9999]. "mode": "lowpass" (default), "highpass" or "allpass"; other strings are ignored.
class MultiMode1p : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "mode") {
            if (! value.isString())
                return ReturnCode::invalidPropertyType;
            const std::string& name = value.getString();
            if (name == "lowpass")
                mode.store(Mode::lowpass, std::memory_order_relaxed);
            else if (name == "highpass")
                mode.store(Mode::highpass, std::memory_order_relaxed);
            else if (name == "allpass")
                mode.store(Mode::allpass, std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 2) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* g = context.inputData[0];
        const float* x = context.inputData[1];
        const Mode m = mode.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i) {
            const double gain = std::clamp(static_cast<double>(g[i]), 0.0, 0.9999);
            const double G = gain / (1.0 + gain);
            const double v = (x[i] - rtState) * G;
            const double lp = v + rtState;
            rtState = lp + v;
            switch (m) {
                case Mode::lowpass: out[i] = static_cast<float>(lp); break;
                case Mode::highpass: out[i] = static_cast<float>(x[i] - lp); break;
                case Mode::allpass: out[i] = static_cast<float>(2.0 * lp - x[i]); break;
            }
        }
    }

private:
    enum class Mode { lowpass, highpass, allpass };

    std::atomic<Mode> mode {Mode::lowpass};
    double rtState = 0.0;  // audio thread only
};

}  // namespace elem
