#pragma once

// "sparseq2" (time): the value of a sparse sequence at the time given per sample, in any unit the
// events use ({value, time}). Before the first event it is 0, after the last it holds the last
// value; "interpolate" 1 glides linearly between neighbouring events, anything else steps.
//
// Threads: "seq" (non-empty, else 6) travels through an AudioHandOver; "interpolate" is an atomic.

#include "../GraphNode.h"
#include "AudioHandOver.h"
#include "SequenceParsing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace elem {

class SparSeq2Node : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "seq") {
            auto events = sequences.acquire();
            if (const int code = readTimedSequence(value, "time", false, *events); code != ReturnCode::ok)
                return code;
            if (events->empty())
                return ReturnCode::invalidPropertyValue;
            sequences.send(std::move(events));
        } else if (key == "interpolate") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            linear.store(value.getNumber() == 1.0, std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { sequences.releaseStale(); }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (sequences.receive(rtEvents))
            rtNext = 0;
        if (context.numInputChannels < 1 || ! rtEvents || rtEvents->empty()) {
            std::fill_n(out, n, 0.0f);
            return;
        }

        const std::vector<TimedValue>& events = *rtEvents;
        const float* time = context.inputData[0];
        const bool glide = linear.load(std::memory_order_relaxed);

        for (std::size_t i = 0; i < n; ++i) {
            const double t = time[i];
            // rtNext indexes the first event after t; it usually still does from the last sample.
            const bool stillValid = (rtNext == 0 || events[rtNext - 1].time <= t) && (rtNext == events.size() || t < events[rtNext].time);
            if (! stillValid)
                rtNext = firstEventAfter(events, t);

            if (rtNext == 0) {
                out[i] = 0.0f;
            } else if (rtNext == events.size() || ! glide) {
                out[i] = events[rtNext - 1].value;
            } else {
                const TimedValue& prev = events[rtNext - 1];
                const TimedValue& next = events[rtNext];
                const double alpha = (t - prev.time) / (next.time - prev.time);
                out[i] = static_cast<float>(prev.value + alpha * (next.value - prev.value));
            }
        }
    }

private:
    AudioHandOver<std::vector<TimedValue>> sequences;
    std::atomic<bool> linear {false};

    // Audio thread only.
    const std::vector<TimedValue>* rtEvents = nullptr;
    std::size_t rtNext = 0;
};

}  // namespace elem
