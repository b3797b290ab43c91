#pragma once

// A linear gain ramp of 8 ms each way, used for voice starts and stops and for node-level fades.
// Audio thread only.

#include <algorithm>
#include <cmath>

namespace korvex {

struct GainRamp {
    static constexpr double fadeSeconds = 0.008;

    GainRamp() = default;
    GainRamp(double sampleRate, float initialCurrent, float initialTarget)
        : current(initialCurrent), target(initialTarget)
    {
        const double frames = sampleRate * fadeSeconds;
        fadeInStep = frames > 0.0 ? static_cast<float>(1.0 / frames) : 1.0f;
        fadeOutStep = -fadeInStep;
        step = current > target ? fadeOutStep : fadeInStep;
    }

    void setTarget(float newTarget)
    {
        target = newTarget;
        step = current > target ? fadeOutStep : fadeInStep;
    }

    // The gain for one frame, then one step towards the target.
    float next()
    {
        if (std::abs(current - target) <= 1e-6f)
            return target;
        const float gain = current;
        current = std::clamp(current + step, 0.0f, 1.0f);
        return gain;
    }

    bool isSilent() const { return current == 0.0f && target == 0.0f; }
    // Every further frame uses the target.
    bool isSettled() const { return std::abs(current - target) <= 1e-6f; }

    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    float fadeInStep = 0.0f;
    float fadeOutStep = 0.0f;
};

}  // namespace korvex
