#pragma once

// One voice of the sample player: reads one channel of a buffer at a fractional position that moves by
// a per-sample rate, interpolating linearly (the frame after the last one is frame 0), with a one-pole
// gain glide of 10 ms towards its target. Frames whose rate is not a number are silent.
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

    // Adds count frames of this voice into out, for the region [startOffset, length - stopOffset), at a
    // per-frame rate (or 1 without one). Called for runs of frames without trigger edges: only an edge
    // changes the target, so a voice that is silent, or stopped at the end of its region, stays so for
    // the rest of the run.
    void addInto(FloatType* out, std::size_t count, std::int64_t startOffset, std::int64_t stopOffset, const FloatType* rate, bool loop)
    {
        const std::size_t length = samples.size();
        const auto stop = static_cast<std::size_t>(stopOffset);
        if (! hasBuffer || length == 0 || stop >= length)
            return;  // nothing to read, or a region that ends before it starts
        const std::size_t end = length - stop;
        const FloatType* data = samples.data();

        for (std::size_t i = 0; i < count; ++i) {
            // A rate that is no number (NaN or infinite: a page's sqrt of a negative, a mod by 0) is
            // silence and leaves the voice where it is; the comparison also keeps a NaN position, which
            // no range check below would catch, from ever becoming an index.
            const double step = rate != nullptr ? static_cast<double>(rate[i]) : 1.0;
            if (! std::isfinite(step) || ! (position >= 0.0))
                continue;
            if (gain == 0 && targetGain == 0)
                return;  // a silent voice costs nothing and stays where it stopped
            if (position >= static_cast<double>(end)) {
                if (! loop)
                    return;
                position = static_cast<double>(startOffset);
                if (position >= static_cast<double>(end))
                    return;  // an empty or inverted region loops on nothing
            }

            const auto k = static_cast<std::size_t>(position);
            const auto f = static_cast<FloatType>(position - static_cast<double>(k));
            const std::size_t a = k < length ? k : k - length;
            const std::size_t b = k + 1 < length ? k + 1 : k + 1 - length;
            const FloatType v = (data[b] - data[a]) * f + data[a];
            position += step;

            out[i] += v * gain;
            if (std::abs(targetGain - gain) > std::numeric_limits<float>::epsilon())
                gain += (targetGain - gain) * smoothing;
            else
                gain = targetGain;
            gain = gain < 0 ? 0 : (gain > 1 ? 1 : gain);
        }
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
