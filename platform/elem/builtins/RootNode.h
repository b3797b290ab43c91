#pragma once

// "root": the end of a graph. Passes its first input to the output channel named by "channel", with a
// linear fade in and out whenever "active" changes. The runtime asks it whether it is still sounding
// to decide what to render and which roots stay in the root set.
//
// Threads: the message thread writes target, fade steps and channel; the audio thread owns the
// current gain and publishes it for the message thread's "still sounding" checks.

#include "../GraphNode.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace elem {

class RootNode : public GraphNode {
public:
    RootNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode(id, sampleRate, blockSize), fadeInStep(stepFor(defaultFadeMs)), fadeOutStep(stepFor(defaultFadeMs))
    {
    }

    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "channel") {
            channel.store(js::toInt32(value.getNumber()), std::memory_order_relaxed);  // a non-Number throws
        } else if (key == "active") {
            if (! value.isBool())
                return ReturnCode::invalidPropertyType;
            target.store(value.getBool() ? 1.0 : 0.0, std::memory_order_release);
        } else if (key == "fadeInMs" || key == "fadeOutMs") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            (key == "fadeInMs" ? fadeInStep : fadeOutStep).store(stepFor(value.getNumber()), std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        const float* in = context.numInputChannels > 0 ? context.inputData[0] : nullptr;
        double g = gain.load(std::memory_order_relaxed);
        const double t = target.load(std::memory_order_acquire);

        if (g != t) {
            const double step = t > g ? fadeInStep.load(std::memory_order_relaxed) : -fadeOutStep.load(std::memory_order_relaxed);
            if (step == 0.0)  // a fade time of (almost) zero jumps at once
                g = t;
        }

        if (g == t) {
            const float k = static_cast<float>(t);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = in ? in[i] * k : 0.0f;
        } else {
            const double step = t > g ? fadeInStep.load(std::memory_order_relaxed) : -fadeOutStep.load(std::memory_order_relaxed);
            for (std::size_t i = 0; i < n; ++i) {
                const float k = static_cast<float>(std::clamp(g + step * static_cast<double>(i), 0.0, 1.0));
                out[i] = in ? in[i] * k : 0.0f;
            }
            g = std::clamp(g + step * static_cast<double>(n), 0.0, 1.0);
            // A ramp never overshoots the target it heads for.
            if ((step > 0.0 && g > t) || (step < 0.0 && g < t))
                g = t;
        }
        gain.store(g, std::memory_order_relaxed);
    }

    // ---------------------------------------------------------------------------------------------
    // Any thread.
    bool isActive() const { return target.load(std::memory_order_acquire) > 0.5; }
    bool isSettled() const { return std::abs(target.load(std::memory_order_acquire) - gain.load(std::memory_order_relaxed)) <= 1e-6; }
    bool isStillRunning() const { return isActive() || ! isSettled(); }
    int getChannel() const { return channel.load(std::memory_order_relaxed); }
    double getCurrentGain() const { return gain.load(std::memory_order_relaxed); }

private:
    static constexpr double defaultFadeMs = 20.0;

    // Gain change per sample for a fade of the given length; 0 means "jump at once".
    double stepFor(double ms) const
    {
        const double samples = getSampleRate() * ms / 1000.0;
        return (ms > 1e-6 && samples > 0.0 && std::isfinite(samples)) ? 1.0 / samples : 0.0;
    }

    std::atomic<int> channel {-1};
    std::atomic<double> target {1.0};  // a new root fades in from its first rendered block
    std::atomic<double> fadeInStep;
    std::atomic<double> fadeOutStep;
    std::atomic<double> gain {0.0};  // written by the audio thread only
};

}  // namespace elem
