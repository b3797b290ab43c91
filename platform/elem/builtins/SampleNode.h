#pragma once

// "sample" (trigger, [rate]): plays channel 0 of the resource named by "path" from "startOffset" on
// each rising trigger edge, at "rate" source samples per output sample (1 without a second input),
// until "stopOffset" samples before the end. "mode": "trigger" (default) plays to the end, "gate"
// stops at a falling edge, "loop" wraps to startOffset until a falling edge. Two voices alternate,
// so a retrigger fades the old voice out while the new one fades in (10 ms one-pole glides).
//
// Threads: the resource travels through an AudioHandOver (a new one silences both voices until the
// next trigger); mode and offsets are atomics; reset() only raises a flag that the audio thread acts
// on at its next block.

#include "../GraphNode.h"
#include "ChangeDetector.h"
#include "ResourceHandOver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace elem {

// One voice of a sample player: a fractional read position and a gain gliding towards its target.
// Audio thread only.
struct VariablePitchLerpReader {
    void noteOn(double start)
    {
        target = 1.0f;
        position = start;
    }
    void noteOff() { target = 0.0f; }
    void silence()
    {
        gain = target = 0.0f;
        position = 0.0;
    }

    // The next output sample; reads stay inside the region [start, length - stop).
    float tick(BufferView samples, std::size_t start, std::size_t stop, double rate, bool loop, float smoothing)
    {
        if (samples.empty() || ! (position >= 0.0) || (gain == 0.0f && target == 0.0f))
            return 0.0f;
        const std::size_t length = samples.size();
        const std::size_t end = stop < length ? length - stop : 0;
        if (position >= static_cast<double>(end)) {
            if (! loop || start >= end)
                return 0.0f;  // stays where it stopped
            position = static_cast<double>(start);
        }
        const std::size_t k = static_cast<std::size_t>(position);
        const float frac = static_cast<float>(position - static_cast<double>(k));
        const float a = samples[k];
        const float b = samples[k + 1 < length ? k + 1 : 0];
        const float out = gain * (a + frac * (b - a));

        position += rate;
        gain += smoothing * (target - gain);
        if (std::abs(target - gain) <= std::numeric_limits<float>::epsilon())
            gain = target;
        return out;
    }

    float gain = 0.0f;
    float target = 0.0f;
    double position = 0.0;
};

class SampleNode : public GraphNode {
public:
    // Message thread.
    SampleNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode(id, sampleRate, blockSize),
          smoothing(static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * static_cast<double>(static_cast<float>(sampleRate))))))
    {
    }

    // Message thread. "path" (String naming a resource), "mode" (String), "startOffset" and
    // "stopOffset" (Numbers, truncated, not negative).
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value, SharedResourceMap& resources) override
    {
        if (key == "path") {
            if (const int code = sendResource(buffers, resources, value); code != ReturnCode::ok)
                return code;
        } else if (key == "mode") {
            if (! value.isString())
                return ReturnCode::invalidPropertyType;
            const std::string& name = value.getString();
            if (name == "trigger")
                mode.store(Mode::trigger, std::memory_order_relaxed);
            else if (name == "gate")
                mode.store(Mode::gate, std::memory_order_relaxed);
            else if (name == "loop")
                mode.store(Mode::loop, std::memory_order_relaxed);
        } else if (key == "startOffset" || key == "stopOffset") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            const std::int32_t offset = js::toInt32(value.getNumber());
            if (offset < 0)
                return ReturnCode::invalidPropertyValue;
            (key == "startOffset" ? startOffset : stopOffset).store(static_cast<std::size_t>(offset), std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { buffers.releaseStale(); }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (buffers.receive(rtBuffer))
            for (auto& voice : rtVoices)
                voice.silence();
        if (resetRequested.exchange(false, std::memory_order_relaxed))
            for (auto& voice : rtVoices)
                voice.noteOff();
        if (context.numInputChannels < 1 || ! rtBuffer || ! rtBuffer->resource) {
            std::fill_n(out, n, 0.0f);
            return;
        }

        const BufferView samples = rtBuffer->resource->getChannelData(0);
        const float* trigger = context.inputData[0];
        const float* rate = context.numInputChannels > 1 ? context.inputData[1] : nullptr;
        const Mode m = mode.load(std::memory_order_relaxed);
        const std::size_t start = startOffset.load(std::memory_order_relaxed);
        const std::size_t stop = stopOffset.load(std::memory_order_relaxed);

        for (std::size_t i = 0; i < n; ++i) {
            const int change = triggerEdge.step(trigger[i]);
            if (change > 0) {
                rtVoices[rtCurrent].noteOff();
                rtCurrent ^= 1;
                rtVoices[rtCurrent].noteOn(static_cast<double>(start));
            } else if (change < 0 && m != Mode::trigger) {
                rtVoices[rtCurrent].noteOff();
            }
            const double r = rate != nullptr ? rate[i] : 1.0;
            out[i] = rtVoices[0].tick(samples, start, stop, r, m == Mode::loop, smoothing)
                     + rtVoices[1].tick(samples, start, stop, r, m == Mode::loop, smoothing);
        }
    }

    // Message thread. Fades both voices out, from the audio thread's next block.
    void reset() override { resetRequested.store(true, std::memory_order_relaxed); }

private:
    enum class Mode { trigger, gate, loop };

    const float smoothing;  // per-sample glide coefficient of the voice gains
    AudioHandOver<ResourceHandle> buffers;
    std::atomic<Mode> mode {Mode::trigger};
    std::atomic<std::size_t> startOffset {0};
    std::atomic<std::size_t> stopOffset {0};
    std::atomic<bool> resetRequested {false};

    // Audio thread only.
    const ResourceHandle* rtBuffer = nullptr;
    VariablePitchLerpReader rtVoices[2];
    std::size_t rtCurrent = 0;
    ChangeDetector triggerEdge;
};

}  // namespace elem
