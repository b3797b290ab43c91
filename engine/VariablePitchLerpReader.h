#pragma once

// One voice of the sample player: reads one channel of a buffer at a fractional position that moves by
// a per-sample rate, interpolating linearly (the frame after the last one is frame 0), with a one-pole
// gain glide of 10 ms towards its target.
//
// Audio thread only. The voice keeps a plain view of its channel; the node holds the buffer alive.

#include <elem/SharedResource.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace korvex {

template <typename FloatType>
struct VariablePitchLerpReader {
    // Rebuilds the voice silent at position 0 for a channel of a (possibly absent) buffer. A channel the
    // buffer does not have reads as an empty channel: silence.
    void rebuild(const elem::SharedResource* buffer, double nodeSampleRate, std::uint64_t channelIndex)
    {
        hasBuffer = buffer != nullptr;
        samples = hasBuffer && channelIndex < buffer->numChannels() ? buffer->getChannelData(channelIndex) : elem::BufferView {};
        sampleRate = static_cast<FloatType>(nodeSampleRate);
        smoothing = static_cast<FloatType>(1.0 - std::exp(-1.0 / (0.01 * static_cast<double>(sampleRate))));
        targetGain = 0;
        gain = 0;
        channel = channelIndex;
        position = 0.0;
    }

    // The next output sample for the region [startOffset, length - stopOffset).
    FloatType read(std::int64_t startOffset, std::int64_t stopOffset, double rate, bool loop)
    {
        if (! hasBuffer || position < 0.0)
            return 0;
        if (gain == 0 && targetGain == 0)
            return 0;  // a silent voice costs nothing and stays where it stopped
        const std::size_t length = samples.size();
        const auto stop = static_cast<std::size_t>(stopOffset);
        if (length == 0 || stop >= length)
            return 0;  // no frames, or a region that ends before it starts
        const std::size_t end = length - stop;
        if (position >= static_cast<double>(end)) {
            if (! loop)
                return 0;
            position = static_cast<double>(startOffset);
            if (position >= static_cast<double>(end))
                return 0;  // an empty or inverted region loops on nothing
        }

        const auto k = static_cast<std::size_t>(position);
        const auto f = static_cast<FloatType>(position - static_cast<double>(k));
        const std::size_t a = k < length ? k : k - length;
        const std::size_t b = k + 1 < length ? k + 1 : k + 1 - length;
        const FloatType v = (samples[b] - samples[a]) * f + samples[a];
        position += rate;

        const FloatType out = v * gain;
        if (std::abs(targetGain - gain) > std::numeric_limits<float>::epsilon())
            gain += (targetGain - gain) * smoothing;
        else
            gain = targetGain;
        gain = gain < 0 ? 0 : (gain > 1 ? 1 : gain);
        return out;
    }

    std::size_t channelLength() const { return samples.size(); }

    bool hasBuffer = false;
    elem::BufferView samples;
    FloatType sampleRate = 0;
    FloatType smoothing = 0;
    FloatType targetGain = 0;
    FloatType gain = 0;
    std::uint64_t channel = 0;
    double position = 0.0;
};

}  // namespace korvex
