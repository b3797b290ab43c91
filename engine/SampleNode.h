#pragma once

// "kxsample" (trigger, [rate]): plays one channel of the buffer named by "path" each time the trigger
// rises, at a per-sample rate (1 without a second input), in trigger, gate or loop mode between
// "startOffset" and "stopOffset" frames from the ends. Two voices alternate so that a retrigger fades
// the old voice out while the new one glides in. Reports the current voice's position as a fraction
// of the channel in a "kxsample" event while its root is active.
//
// Threads: setProperty on the message thread; buffers reach process through a latest-value hand-over
// (the audio thread never drops a reference); mode, offsets, channel and the reported position are
// atomics; reset raises a flag that process acts on at its next block.

#include "BufferPath.h"

#include <elem/GraphNode.h>
#include <elem/builtins/AudioHandOver.h>
#include <elem/builtins/ResourceHandOver.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace korvex {

template <typename FloatType, typename Reader>
class SampleNode : public elem::GraphNode {
public:
    using GraphNode::GraphNode;

    using GraphNode::setProperty;
    int setProperty(std::string_view key, const elem::js::Value& value, elem::SharedResourceMap& resources) override
    {
        if (key == "path") {
            if (const int code = sendBufferPath(buffersToAudio, resources, value); code != elem::ReturnCode::ok)
                return code;
        } else if (key == "mode") {
            if (! value.isString())
                return elem::ReturnCode::invalidPropertyType;
            const std::string& name = value.getString();
            if (name == "trigger")
                mode.store(modeTrigger, std::memory_order_relaxed);
            else if (name == "gate")
                mode.store(modeGate, std::memory_order_relaxed);
            else if (name == "loop")
                mode.store(modeLoop, std::memory_order_relaxed);
        } else if (key == "startOffset" || key == "stopOffset") {
            if (! value.isNumber())
                return elem::ReturnCode::invalidPropertyType;
            const double frames = value.getNumber();
            // Outside the 32-bit range (or NaN) counts as negative.
            if (! (frames > -1.0 && frames < 2147483648.0))
                return elem::ReturnCode::invalidPropertyValue;
            (key == "startOffset" ? startOffset : stopOffset).store(static_cast<std::int64_t>(frames), std::memory_order_relaxed);
        } else if (key == "channel") {
            if (! value.isNumber())
                return elem::ReturnCode::invalidPropertyType;
            const double index = value.getNumber();
            // Negative, NaN or huge indices name no channel: the voices read silence.
            channel.store(index >= 0.0 && index < 18446744073709551616.0 ? static_cast<std::uint64_t>(index) : UINT64_MAX,
                          std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { buffersToAudio.releaseStale(); }

    // Audio thread.
    void process(const elem::BlockContext& context) override
    {
        if (buffersToAudio.receive(rtBuffer)) {
            for (Reader& voice : rtVoices)
                voice.rebuild(rtBuffer->resource.get(), getSampleRate(), channel.load(std::memory_order_relaxed));
        }
        if (resetRequested.exchange(false, std::memory_order_acquire)) {
            for (Reader& voice : rtVoices)
                voice.targetGain = 0;
        }

        FloatType* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 1 || rtBuffer == nullptr || rtBuffer->resource == nullptr) {
            std::fill_n(out, n, FloatType(0));
            return;
        }

        const int rtMode = mode.load(std::memory_order_relaxed);
        const std::int64_t start = startOffset.load(std::memory_order_relaxed);
        const std::int64_t stop = stopOffset.load(std::memory_order_relaxed);
        const bool loop = rtMode == modeLoop;
        const FloatType* trigger = context.inputData[0];
        const FloatType* rate = context.numInputChannels >= 2 ? context.inputData[1] : nullptr;

        std::fill_n(out, n, FloatType(0));
        for (std::size_t i = 0; i < n;) {
            // Frame i may carry an edge; the frames after it up to the next change of the trigger do not.
            const FloatType t = trigger[i];
            const FloatType d = t - rtLastTrigger;
            if (d > 0) {
                current().targetGain = 0;
                ++rtVoiceCounter;
                current().targetGain = 1;
                current().position = static_cast<double>(static_cast<float>(start));
            } else if (d < 0 && rtMode != modeTrigger) {
                current().targetGain = 0;
            }
            std::size_t end = i + 1;
            while (end < n && trigger[end] == trigger[end - 1])
                ++end;
            rtLastTrigger = trigger[end - 1];

            // Voice 1 then voice 0, as the sum is written out per frame.
            const FloatType* runRate = rate != nullptr ? rate + i : nullptr;
            rtVoices[1].addInto(out + i, end - i, start, stop, runRate, loop);
            rtVoices[0].addInto(out + i, end - i, start, stop, runRate, loop);
            i = end;
        }

        const Reader& voice = current();
        const std::size_t length = voice.channelLength();
        positionFraction.store(length > 0 ? static_cast<float>(voice.position / static_cast<double>(length)) : 0.0f,
                               std::memory_order_relaxed);
        wasActive.store(context.active, std::memory_order_release);
    }

    // Message thread.
    void processEvents(const elem::EventHandler& handler) override
    {
        if (! wasActive.load(std::memory_order_acquire))
            return;
        handler("kxsample", elem::js::Object {
                                {"positionPercentage", static_cast<double>(positionFraction.load(std::memory_order_relaxed))},
                                {"source", getPropertyOr("path", elem::js::Undefined {})},
                            });
    }

    // Message thread: whatever sounds fades out, from the next block on.
    void reset() override { resetRequested.store(true, std::memory_order_release); }

private:
    static constexpr int modeTrigger = 0;
    static constexpr int modeGate = 1;
    static constexpr int modeLoop = 2;

    Reader& current() { return rtVoices[rtVoiceCounter % 2]; }

    elem::AudioHandOver<elem::ResourceHandle> buffersToAudio;

    // Audio thread only.
    const elem::ResourceHandle* rtBuffer = nullptr;
    FloatType rtLastTrigger = 0;
    std::array<Reader, 2> rtVoices {};
    std::uint64_t rtVoiceCounter = 0;

    // Shared words.
    std::atomic<bool> wasActive {false};
    std::atomic<int> mode {modeTrigger};
    std::atomic<std::int64_t> startOffset {0};
    std::atomic<std::int64_t> stopOffset {0};
    std::atomic<std::uint64_t> channel {0};
    std::atomic<float> positionFraction {0.0f};
    std::atomic<bool> resetRequested {false};
};

}  // namespace korvex
