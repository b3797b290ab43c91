#pragma once

// One of the two voices of the sample sequence nodes: where it reads the buffer, its gain ramp, the
// timeline it believes it has played to, and how it adds itself into planar frames.
//
// Audio thread only (the stretched node also keeps a copy for a note it prepares ahead).

#include "GainRamp.h"

#include <elem/SharedResource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace korvex {

struct SequenceVoice {
    // A stop fades out over 8 ms, or cuts at once with hardStop (the stretched node, whose processor's
    // latency carries the sound out).
    void stop()
    {
        gain.setTarget(0.0f);
        if (hardStop)
            gain.current = 0.0f;
        pendingStart = 0;  // a stopped voice has no note to prepare
    }
    void start(std::uint64_t frame, double timeline)
    {
        gain.current = 0.0f;
        gain.setTarget(1.0f);
        readPosition = pendingStart = frame;
        timelinePosition = timeline;
    }

    // Adds n frames into `out` (its first `channels` channels): from the read position, through the
    // gain ramp; frames past the end of the buffer add nothing. The read position moves by n and the
    // timeline by timelineAdvance, whether the voice sounds or not.
    template <typename FloatType>
    void addInto(const elem::SharedResource& buffer, FloatType* const* out, std::size_t channels, std::size_t n, double timelineAdvance)
    {
        const std::size_t length = buffer.numSamples();
        channels = std::min(channels, buffer.numChannels());
        if (! gain.isSilent()) {
            const std::size_t readable = readPosition < length ? std::min<std::uint64_t>(n, length - readPosition) : 0;
            if (gain.isSettled()) {
                // The common case: a constant gain, one straight multiply-add per channel.
                const float level = gain.target;
                for (std::size_t c = 0; c < channels && level != 0.0f; ++c) {
                    const FloatType* source = buffer.getChannelData(c).data() + readPosition;
                    FloatType* into = out[c];
                    for (std::size_t j = 0; j < readable; ++j)
                        into[j] += level * source[j];
                }
            } else {
                GainRamp ramp = gain;
                for (std::size_t c = 0; c < channels; ++c) {
                    ramp = gain;
                    const FloatType* source = buffer.getChannelData(c).data() + readPosition;
                    FloatType* into = out[c];
                    for (std::size_t j = 0; j < readable; ++j)
                        into[j] += ramp.next() * source[j];
                    for (std::size_t j = readable; j < n; ++j)
                        ramp.next();
                }
                if (channels == 0)
                    for (std::size_t j = 0; j < n; ++j)
                        ramp.next();
                gain = ramp;
            }
        }
        readPosition += n;
        timelinePosition += timelineAdvance;
    }

    // Writes the `frames` buffer frames before the read position into into[0] and into[1] (channels
    // the buffer lacks, and positions before its start, read 0), through the gain ramp, which advances
    // over them; the first `silent` frames stay 0 and do not advance it. The read position stays.
    template <typename FloatType>
    void fillPreroll(const elem::SharedResource& buffer, FloatType* const* into, std::size_t channels, std::size_t frames, std::size_t silent)
    {
        const auto length = static_cast<std::int64_t>(buffer.numSamples());
        const std::int64_t first = static_cast<std::int64_t>(readPosition) - static_cast<std::int64_t>(frames);
        GainRamp ramp = gain;
        for (std::size_t c = 0; c < 2; ++c) {
            ramp = gain;
            const FloatType* source = c < channels ? buffer.getChannelData(c).data() : nullptr;
            std::fill_n(into[c], silent, FloatType(0));
            for (std::size_t j = silent; j < frames; ++j) {
                const std::int64_t at = first + static_cast<std::int64_t>(j);
                const float level = ramp.next();
                into[c][j] = source != nullptr && at >= 0 && at < length ? level * source[at] : FloatType(0);
            }
        }
        gain = ramp;
    }

    GainRamp gain;
    std::uint64_t readPosition = 0;
    std::uint64_t pendingStart = 0;  // start frame of a note-on the stretch processor has not prepared; 0 when none
    double timelinePosition = 0.0;   // frames of transport timeline the voice believes it has played to
    bool hardStop = false;
};

}  // namespace korvex
