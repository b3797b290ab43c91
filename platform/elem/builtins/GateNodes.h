#pragma once

// Small stateful nodes driven by gates and edges: "counter", "accum", "latch", "maxhold" and "once".
// Their state belongs to the audio thread; the only properties ("hold" of maxhold, "arm" of once) are
// atomics.

#include "../GraphNode.h"
#include "ChangeDetector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace elem {

// "counter" (gate): while the gate is high (at least 1) it outputs 0, 1, 2, ... one count per sample;
// any lower sample outputs 0 and restarts the count.
class CounterNode : public GraphNode {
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
        const float* gate = context.inputData[0];
        for (std::size_t i = 0; i < n; ++i) {
            if (gate[i] >= 1.0f - std::numeric_limits<float>::epsilon()) {
                out[i] = static_cast<float>(rtCount++);
            } else {
                rtCount = 0;
                out[i] = 0.0f;
            }
        }
    }

private:
    std::uint64_t rtCount = 0;  // audio thread only
};

// "accum" (x, reset): the running sum of x; a rising reset edge starts the sum again from that
// sample's x.
class AccumNode : public GraphNode {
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
        const float* x = context.inputData[0];
        const float* reset = context.inputData[1];
        for (std::size_t i = 0; i < n; ++i) {
            if (resetEdge.rises(reset[i]))
                rtTotal = 0.0f;
            rtTotal += x[i];
            out[i] = rtTotal;
        }
    }

private:
    float rtTotal = 0.0f;  // audio thread only
    ChangeDetector resetEdge;
};

// "latch" (trigger, x): holds x from each sample where the trigger leaves (near) zero upwards.
class LatchNode : public GraphNode {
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
                rtHeld = x[i];
            rtLastTrigger = trigger[i];
            out[i] = rtHeld;
        }
    }

private:
    // Audio thread only.
    float rtLastTrigger = 0.0f;
    float rtHeld = 0.0f;
};

// "maxhold" (x, reset): the largest x seen, forgotten after "hold" milliseconds without a new
// maximum (default: never) or at a rising reset edge; either way the output restarts from x.
class MaxHold : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread. "hold" must be a Number of milliseconds (5), not negative or NaN (6).
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "hold") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            const double samples = getSampleRate() * 0.001 * value.getNumber();
            if (! (samples >= 0.0))
                return ReturnCode::invalidPropertyValue;
            holdSamples.store(static_cast<std::uint32_t>(std::min(samples, forever)), std::memory_order_relaxed);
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
        const float* x = context.inputData[0];
        const float* reset = context.inputData[1];
        const std::uint32_t hold = holdSamples.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i) {
            if (resetEdge.rises(reset[i]) || ++rtCount >= hold) {
                rtMax = x[i];
                rtCount = 0;
            } else if (x[i] > rtMax) {
                rtMax = x[i];
                rtCount = 0;
            }
            out[i] = rtMax;
        }
    }

private:
    static constexpr double forever = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

    std::atomic<std::uint32_t> holdSamples {std::numeric_limits<std::uint32_t>::max()};

    // Audio thread only.
    float rtMax = 0.0f;
    std::uint32_t rtCount = 0;
    ChangeDetector resetEdge;
};

// "once" (x): silent until armed ("arm": true); the block in which an armed node first sees its input
// rise opens the gate (every rise in that block passes), and each fall closes it again. Writing
// "arm": false does not disarm.
class OnceNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread. "arm": a Boolean (5); only true has an effect.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "arm") {
            if (! value.isBool())
                return ReturnCode::invalidPropertyType;
            if (value.getBool())
                armed.store(true, std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 1) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* x = context.inputData[0];
        const bool armedForBlock = armed.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i) {
            const int change = edge.step(x[i]);
            if (change > 0 && armedForBlock) {
                rtGain = 1.0f;
                armed.store(false, std::memory_order_relaxed);
            } else if (change < 0) {
                rtGain = 0.0f;
            }
            out[i] = x[i] * rtGain;
        }
    }

private:
    std::atomic<bool> armed {false};

    // Audio thread only.
    float rtGain = 0.0f;
    ChangeDetector edge;
};

}  // namespace elem
