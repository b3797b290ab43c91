#pragma once

// "sampleseq" and "mc.sampleseq" (time): play the resource named by "path" in step with a time
// signal. "seq" holds {time, value} events in the time signal's units; an event of value 1 is an
// onset, where playback starts, and any other value an offset, where it fades out. "duration" is the
// resource's length in the same units, which maps a time after an onset to a read position.
//
// The time is read once per block (its first sample). Playback runs one source sample per output
// sample; the time only decides where a voice starts and when it must re-sync: when the time crosses
// an event, jumps back, or drifts 16 samples away from the playing voice. Two voices alternate, so a
// re-sync fades the old voice out while the new one fades in. "sampleseq" reads channel 0 with
// 50-sample linear fades; "mc.sampleseq" feeds output j from channel j with 8 ms fades (outputs
// without a channel are silent).
//
// "sampleseq2" and "mc.sampleseq2" put a time-stretch and pitch-shift processor between the voices
// and the outputs: each block the voices read N / "stretch" source samples (a fractional remainder
// carries over) into a scratch buffer of 4 x the block size per channel, and the processor turns them
// into the block's N samples, transposed by "shift" semitones. The processor's latency is left as it
// is. "duration" is then the length of the stretched playback: the time keeps deciding the read
// position, so with a duration that does not match the stretch the playing voice drifts from the time
// every block and re-syncs (with its crossfade), as the runtime we follow does.
//
// Threads: the sequence and the resource travel through AudioHandOvers; duration, stretch and shift are
// atomics, read at the top of process (the processor is only ever touched on the audio thread). A new
// resource or duration silences both voices until the next re-sync.

#include "../GraphNode.h"
#include "ResourceHandOver.h"
#include "SequenceParsing.h"
#include "stretch/TimeStretchProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace elem {

// A linear gain ramp towards 0 or 1. Audio thread only.
struct LinearFade {
    // The gain for this sample; then one step towards the target.
    float next()
    {
        const float g = gain;
        if (gain < target)
            gain = std::min(gain + step, target);
        else if (gain > target)
            gain = std::max(gain - step, target);
        return g;
    }

    float gain = 0.0f;
    float target = 0.0f;
    float step = 1.0f;
};

// One voice of a sample sequencer: a whole-sample read position and a fade. Audio thread only.
struct SequencedVoice {
    bool engaged() const { return fade.target == 1.0f; }

    void engage(double start, double t, double duration, std::size_t length)
    {
        fade.target = 1.0f;
        startTime = start;
        // Written so that a NaN lands on 0 too: a cast of NaN to an integer is undefined.
        const double expected = expectedPosition(t, duration, length);
        position = expected > 0.0 ? static_cast<std::int64_t>(std::min(expected, static_cast<double>(length))) : 0;
    }
    void disengage() { fade.target = 0.0f; }
    void silence()
    {
        fade.gain = fade.target = 0.0f;
        position = 0;
    }

    // Whether the voice still plays where the time says it should; a silent voice always does.
    bool aligned(double t, double duration, std::size_t length) const
    {
        return ! engaged() || std::abs(static_cast<double>(position) - expectedPosition(t, duration, length)) < 16.0;
    }

    double expectedPosition(double t, double duration, std::size_t length) const
    {
        return std::floor((t - startTime) / duration * static_cast<double>(length > 0 ? length - 1 : 0));
    }

    LinearFade fade;
    double startTime = 0.0;
    std::int64_t position = 0;
};

template <std::size_t NumOutputs, bool Stretched = false>
class SampleSequenceNode : public GraphNode {
public:
    // Message thread. The stretched types configure their processor and scratch here, so that the
    // audio thread never allocates.
    SampleSequenceNode(NodeId id, double sampleRate, int blockSize) : GraphNode(id, sampleRate, blockSize)
    {
        const float step = NumOutputs == 1 ? 0.02f : (sampleRate > 0.0 ? static_cast<float>(1.0 / (sampleRate * 0.008)) : 1.0f);
        for (auto& voice : rtVoices)
            voice.fade.step = step;
        if constexpr (Stretched) {
            using korvex::stretch::TimeStretchProcessor;
            const int block = TimeStretchProcessor::blockFramesFor(sampleRate);
            const int interval = TimeStretchProcessor::intervalFramesFor(sampleRate);
            // Rates too low for a 120 ms block of 16 frames leave the processor unconfigured: silence.
            if (block >= 16 && interval >= 1)
                rtStretcher.configure(static_cast<int>(NumOutputs), block, interval);
            rtScratchFrames = static_cast<std::size_t>(std::max(blockSize, 0)) * scratchBlocks;
            rtScratch.assign(NumOutputs * rtScratchFrames, 0.0f);
        }
    }

    std::size_t getNumOutputChannels() const override { return NumOutputs; }

    // Message thread. "seq" (non-empty Array of events), "duration" (Number above 0), "path" (String
    // naming a resource). The stretched types add "shift" (Number, semitones, unchecked) and "stretch"
    // (Number in [0.25, 4]).
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value, SharedResourceMap& resources) override
    {
        if (key == "seq") {
            auto events = sequences.acquire();
            if (const int code = readTimedSequence(value, "time", false, *events); code != ReturnCode::ok)
                return code;
            if (events->empty())
                return ReturnCode::invalidPropertyValue;
            sequences.send(std::move(events));
        } else if (key == "duration") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            if (! (value.getNumber() > 0.0) || ! std::isfinite(value.getNumber()))
                return ReturnCode::invalidPropertyValue;
            duration.store(value.getNumber(), std::memory_order_relaxed);
        } else if (key == "path") {
            if (const int code = sendResource(buffers, resources, value); code != ReturnCode::ok)
                return code;
        } else if (Stretched && key == "shift") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            shift.store(value.getNumber(), std::memory_order_relaxed);
        } else if (Stretched && key == "stretch") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            if (! (value.getNumber() >= 0.25 && value.getNumber() <= 4.0))
                return ReturnCode::invalidPropertyValue;
            stretch.store(value.getNumber(), std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override
    {
        sequences.releaseStale();
        buffers.releaseStale();
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        const std::size_t n = context.numSamples;
        for (std::size_t c = 0; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c], n, 0.0f);

        if (sequences.receive(rtEvents)) {
            rtHasBounds = false;
            rtNext = 0;
        }
        if constexpr (Stretched) {
            // The only way a transposition reaches the processor: one atomic word, read here.
            const double semitones = shift.load(std::memory_order_relaxed);
            if (semitones != rtShift) {
                rtShift = semitones;
                rtStretcher.setTransposeSemitones(semitones);
            }
        }
        const double currentDuration = duration.load(std::memory_order_relaxed);
        if (buffers.receive(rtBuffer) || currentDuration != rtDuration) {
            rtDuration = currentDuration;
            for (auto& voice : rtVoices)
                voice.silence();
        }
        if (context.numInputChannels < 1 || n == 0 || ! rtEvents || rtEvents->empty() || ! rtBuffer || ! rtBuffer->resource
            || ! (rtDuration > 0.0))
            return;

        // A time that is no number (NaN or infinite, from a page's arithmetic) places no voice: the
        // playing one fades out from where it is, and the time is followed afresh once it is a number.
        const SharedResource& buffer = *rtBuffer->resource;
        const std::size_t length = buffer.numSamples();
        const double t = context.inputData[0][0];
        if (std::isfinite(t)) {
            followTime(*rtEvents, t, length);
        } else {
            for (auto& voice : rtVoices)
                voice.disengage();
            rtHasBounds = false;
        }

        if constexpr (Stretched) {
            if (rtStretcher.channels() == 0 || context.numOutputChannels < NumOutputs)
                return;
            const double wanted = static_cast<double>(n) / stretch.load(std::memory_order_relaxed) + rtCarry;
            auto frames = static_cast<std::size_t>(wanted);
            rtCarry = wanted - static_cast<double>(frames);
            frames = std::min(frames, rtScratchFrames);
            std::array<float*, NumOutputs> scratch {};
            std::array<const float*, NumOutputs> input {};
            for (std::size_t c = 0; c < NumOutputs; ++c) {
                scratch[c] = rtScratch.data() + c * rtScratchFrames;
                input[c] = scratch[c];
                std::fill_n(scratch[c], frames, 0.0f);
            }
            renderVoices(buffer, scratch.data(), NumOutputs, frames);
            rtStretcher.process(input.data(), static_cast<int>(frames), context.outputData, static_cast<int>(n));
        } else {
            renderVoices(buffer, context.outputData, context.numOutputChannels, n);
        }
    }

private:
    static constexpr std::size_t scratchBlocks = 4;

    // Audio thread. Every voice adds n source samples into `out`.
    void renderVoices(const SharedResource& buffer, float* const* out, std::size_t numOut, std::size_t n)
    {
        if constexpr (NumOutputs == 1) {
            const BufferView samples = buffer.getChannelData(0);
            for (auto& voice : rtVoices)
                for (std::size_t i = 0; i < n && voice.position >= 0 && static_cast<std::size_t>(voice.position) < samples.size(); ++i)
                    out[0][i] += samples[static_cast<std::size_t>(voice.position++)] * voice.fade.next();
        } else {
            const std::size_t channels = std::min(buffer.numChannels(), numOut);
            for (auto& voice : rtVoices) {
                // Every channel runs the same fade from the same start.
                const LinearFade start = voice.fade;
                for (std::size_t c = 0; c < channels; ++c) {
                    const BufferView samples = buffer.getChannelData(c);
                    voice.fade = start;
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::int64_t p = voice.position + static_cast<std::int64_t>(i);
                        if (p < 0 || static_cast<std::size_t>(p) >= samples.size())
                            break;
                        out[c][i] += samples[static_cast<std::size_t>(p)] * voice.fade.next();
                    }
                }
                voice.position += static_cast<std::int64_t>(n);
            }
        }
    }

    // Audio thread. Re-syncs the voices when the time has left the span between the events around
    // it, or the playing voice has drifted from it.
    void followTime(const std::vector<TimedValue>& events, double t, std::size_t length)
    {
        constexpr double tolerance = 1e-6;
        const bool hasPrev = rtNext > 0;
        const bool hasNext = rtNext < events.size();
        const bool resync = ! rtHasBounds || (hasPrev && t <= events[rtNext - 1].time + tolerance)
                            || (hasNext && t >= events[rtNext].time - tolerance) || ! rtVoices[rtActive].aligned(t, rtDuration, length);
        if (! resync)
            return;

        rtHasBounds = true;
        rtNext = firstEventAfter(events, t);
        if (rtNext == 0) {
            for (auto& voice : rtVoices)
                voice.disengage();
            return;
        }
        const TimedValue& prev = events[rtNext - 1];
        rtVoices[rtActive].disengage();
        rtActive ^= 1;
        if (std::abs(prev.value - 1.0f) <= tolerance)
            rtVoices[rtActive].engage(prev.time, t, rtDuration, length);
    }

    AudioHandOver<std::vector<TimedValue>> sequences;
    AudioHandOver<ResourceHandle> buffers;
    std::atomic<double> duration {0.0};

    // Audio thread only.
    const std::vector<TimedValue>* rtEvents = nullptr;
    const ResourceHandle* rtBuffer = nullptr;
    double rtDuration = 0.0;
    bool rtHasBounds = false;
    std::size_t rtNext = 0;  // first event after the time the bounds were found for
    SequencedVoice rtVoices[2];
    std::size_t rtActive = 0;

    // Stretched types only: "shift" and "stretch" from the message thread, the rest audio thread only.
    std::atomic<double> shift {0.0};
    std::atomic<double> stretch {1.0};
    korvex::stretch::TimeStretchProcessor rtStretcher;
    std::vector<float> rtScratch;  // NumOutputs channels of rtScratchFrames, one after the other
    std::size_t rtScratchFrames = 0;
    double rtCarry = 0.0;
    double rtShift = 0.0;
};

class SampleSeqNode : public SampleSequenceNode<1> {
public:
    using SampleSequenceNode::SampleSequenceNode;
};

class StereoSampleSeqNode : public SampleSequenceNode<2> {
public:
    using SampleSequenceNode::SampleSequenceNode;
};

class SampleSeq2Node : public SampleSequenceNode<1, true> {
public:
    using SampleSequenceNode::SampleSequenceNode;
};

class StereoSampleSeq2Node : public SampleSequenceNode<2, true> {
public:
    using SampleSequenceNode::SampleSequenceNode;
};

}  // namespace elem
