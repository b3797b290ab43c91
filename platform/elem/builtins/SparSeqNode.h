#pragma once

// "sparseq" (trigger, [reset]): a sparse sequence on a tick grid. Each rising trigger edge advances
// one tick; the output is the value of the last event at or before the current tick (events are
// {value, tickTime}). The tick is "offset" + edges since the last reset, starting one tick before
// the first edge, where only an event at tick 0 is already heard.
//
// Properties: "seq" (Array of events), "offset" (Number >= 0), "loop" (null or false: none; or
// [start, end) in ticks), "follow" (Boolean: a new loop waits for the current one to reach its end),
// "interpolate" (1: glide linearly towards the next event), "tickInterval" (seconds per tick; with
// interpolation, spreads the glide across the samples of a tick).
//
// Threads: "seq" travels through an AudioHandOver and loop points as a latest value of their own;
// the scalars are atomics. An empty sequence is silence.

#include "../GraphNode.h"
#include "../LatestValueHandOver.h"
#include "AudioHandOver.h"
#include "ChangeDetector.h"
#include "SequenceParsing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace elem {

class SparSeqNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "seq") {
            auto events = sequences.acquire();
            if (const int code = readTimedSequence(value, "tickTime", true, *events); code != ReturnCode::ok)
                return code;
            sequences.send(std::move(events));
        } else if (key == "offset") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            if (! (value.getNumber() >= 0.0))
                return ReturnCode::invalidPropertyValue;
            offset.store(js::toInt32(value.getNumber()), std::memory_order_relaxed);
        } else if (key == "loop") {
            LoopPoints points;
            if (value.isNull() || (value.isBool() && ! value.getBool())) {
                points = noLoop;
            } else if (value.isArray() && value.getArray().size() >= 2 && value.getArray()[0].isNumber()
                       && value.getArray()[1].isNumber()) {
                points = {js::toInt32(value.getArray()[0].getNumber()), js::toInt32(value.getArray()[1].getNumber())};
            } else {
                return ReturnCode::invalidPropertyType;
            }
            loopsToAudio.publish(points);
        } else if (key == "follow") {
            if (! value.isBool())
                return ReturnCode::invalidPropertyType;
            follow.store(value.getBool(), std::memory_order_relaxed);
        } else if (key == "interpolate") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            interpolate.store(js::toInt32(value.getNumber()), std::memory_order_relaxed);
        } else if (key == "tickInterval") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            if (! (value.getNumber() >= 0.0))
                return ReturnCode::invalidPropertyValue;
            samplesPerTick.store(getSampleRate() * value.getNumber(), std::memory_order_relaxed);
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

        // The tick is recomputed only when something arrived, so that a reset between two triggers
        // shows at the next trigger wherever the block boundaries fall.
        bool changed = sequences.receive(rtEvents);
        if (loopsToAudio.adoptLatest()) {
            rtPendingLoop = loopsToAudio.readerValue();
            changed = true;
        }
        if (changed) {
            rtTick = currentTick();
            if (rtEvents)
                rtHeld = lookup(*rtEvents, rtTick);
        }
        if (rtPendingLoop && (! isLooping(rtLoop) || ! follow.load(std::memory_order_relaxed))) {
            rtLoop = *rtPendingLoop;
            rtPendingLoop.reset();
            rtTick = currentTick();
        }

        if (context.numInputChannels < 1 || ! rtEvents || rtEvents->empty()) {
            std::fill_n(out, n, 0.0f);
            return;
        }

        const std::vector<TimedValue>& events = *rtEvents;
        const float* trigger = context.inputData[0];
        const float* reset = context.numInputChannels > 1 ? context.inputData[1] : nullptr;
        const bool linear = interpolate.load(std::memory_order_relaxed) == 1;
        const double tickSamples = samplesPerTick.load(std::memory_order_relaxed);

        for (std::size_t i = 0; i < n; ++i) {
            ++rtSamplesSinceEdge;
            const bool resetNow = reset != nullptr && resetEdge.rises(reset[i]);
            if (resetNow)
                rtEdges = 0;
            if (triggerEdge.rises(trigger[i])) {
                rtEdges = resetNow ? 0 : rtEdges + 1;
                rtSamplesSinceEdge = 0;
                rtTick = currentTick();
                rtHeld = lookup(events, rtTick);
            }

            if (rtHeld == none) {
                out[i] = 0.0f;
                continue;
            }
            const TimedValue& left = events[rtHeld];
            if (! linear || rtHeld + 1 >= events.size()) {
                out[i] = left.value;
                continue;
            }
            const TimedValue& right = events[rtHeld + 1];
            const double span = right.time - left.time;  // above 0: times are distinct and sorted
            double alpha = std::max(0.0, static_cast<double>(rtTick) - left.time) / span;
            if (tickSamples > 0.0)
                alpha += std::min(static_cast<double>(rtSamplesSinceEdge), tickSamples) / tickSamples / span;
            out[i] = static_cast<float>(left.value + alpha * (right.value - left.value));
        }
    }

private:
    struct LoopPoints {
        std::int32_t start;
        std::int32_t end;  // exclusive
    };
    static constexpr LoopPoints noLoop {-1, -1};
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    static bool isLooping(LoopPoints p) { return p.start > -1 && p.end > -1 && p.end - p.start > 0; }

    // Audio thread. The tick for the current edge count, folded into the loop once it reaches the
    // loop's end; a loop that waited for this moment ("follow") takes over here.
    std::int64_t currentTick()
    {
        const std::int64_t first = offset.load(std::memory_order_relaxed);
        std::int64_t t = first + rtEdges;
        if (! isLooping(rtLoop) || t < rtLoop.end)
            return t;
        if (rtPendingLoop) {
            rtLoop = *rtPendingLoop;
            rtPendingLoop.reset();
            if (! isLooping(rtLoop) || t < rtLoop.end)
                return t;
        }
        t = rtLoop.start + (t - rtLoop.end) % (rtLoop.end - rtLoop.start);
        rtEdges = t - first;
        return t;
    }

    // The event in force at tick t: the last one at or before it. Before the first event nothing is,
    // except that an event at tick 0 already shows before the first edge (tick -1).
    static std::size_t lookup(const std::vector<TimedValue>& events, std::int64_t t)
    {
        const std::size_t next = firstEventAfter(events, static_cast<double>(t));
        if (next == 0)
            return (! events.empty() && events.front().time == 0.0) ? 0 : none;
        return next - 1;
    }

    AudioHandOver<std::vector<TimedValue>> sequences;
    LatestValueHandOver<LoopPoints> loopsToAudio;
    std::atomic<std::int64_t> offset {0};
    std::atomic<bool> follow {false};
    std::atomic<std::int32_t> interpolate {0};
    std::atomic<double> samplesPerTick {0.0};

    // Audio thread only.
    const std::vector<TimedValue>* rtEvents = nullptr;
    LoopPoints rtLoop = noLoop;
    std::optional<LoopPoints> rtPendingLoop;
    std::int64_t rtEdges = -1;
    std::int64_t rtTick = -1;
    std::uint64_t rtSamplesSinceEdge = 0;
    std::size_t rtHeld = none;
    ChangeDetector triggerEdge;
    ChangeDetector resetEdge;
};

}  // namespace elem
