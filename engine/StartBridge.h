#pragma once

// What a stretched note plays while the processor that will play it is still being prepared. A start
// that nobody saw coming (a seek, a loop jump, the transport starting inside a note) can neither wait
// for the blocks of work that preparing a processor takes nor do them all in one block; for those few
// blocks the buffer is read directly, from the note's grid position at its frame, at the speed of the
// transposition (so at the right pitch, drifting off the grid when the tempo differs from the
// sample's), and it fades out under the prepared processor once that takes over.
//
// Audio thread only.

#include "GainRamp.h"

#include <elem/SharedResource.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace korvex {

struct StartBridge {
    // Reads from `position` (buffer frames; before 0 reads silence) at `speed` buffer frames per output
    // frame. Fades in over 8 ms when `fadeIn`, else starts at full level; `shape` gives the ramp steps.
    void start(double position, double speed, bool fadeIn, const GainRamp& shape)
    {
        readPosition = position;
        step = std::isfinite(speed) && speed > 0.0 ? speed : 1.0;
        gain = shape;
        gain.current = fadeIn ? 0.0f : 1.0f;
        gain.setTarget(1.0f);
    }

    // The processor has taken over, or the note stopped: 8 ms to silence.
    void fadeOut() { gain.setTarget(0.0f); }
    // The buffer went away, or the node was reset.
    void stop() { gain.current = gain.target = 0.0f; }
    bool isSilent() const { return gain.isSilent(); }

    // Adds n frames into out[0..channels) (the buffer's channels beyond it read as silence),
    // interpolating linearly between buffer frames; moves on by n frames either way.
    template <typename FloatType>
    void addInto(const elem::SharedResource& buffer, FloatType* const* out, std::size_t channels, std::size_t n)
    {
        if (isSilent()) {
            readPosition += step * static_cast<double>(n);
            return;
        }
        const auto length = static_cast<double>(buffer.numSamples());
        channels = std::min(channels, buffer.numChannels());
        GainRamp ramp = gain;
        for (std::size_t c = 0; c < std::max<std::size_t>(channels, 1); ++c) {
            ramp = gain;
            const FloatType* source = c < channels ? buffer.getChannelData(c).data() : nullptr;
            double at = readPosition;
            for (std::size_t j = 0; j < n; ++j, at += step) {
                const float level = ramp.next();
                if (source == nullptr || ! (at > -1.0 && at < length))
                    continue;
                const double whole = std::floor(at);
                const auto fraction = static_cast<FloatType>(at - whole);
                const auto k = static_cast<std::ptrdiff_t>(whole);
                const FloatType a = k >= 0 ? source[k] : FloatType(0);
                const FloatType b = static_cast<double>(k + 1) < length ? source[k + 1] : FloatType(0);
                out[c][j] += level * (a + (b - a) * fraction);
            }
        }
        gain = ramp;
        readPosition += step * static_cast<double>(n);
    }

    double readPosition = 0.0;
    double step = 1.0;
    GainRamp gain;
};

}  // namespace korvex
