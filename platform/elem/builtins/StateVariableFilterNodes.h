#pragma once

// Linear trapezoidal state-variable filters with coefficients recomputed every sample from signal
// inputs: "svf" (cutoff Hz, q, x) and "svfshelf" (cutoff Hz, q, gain dB, x). The cutoff is clamped to
// [20 Hz, just below Nyquist] and q to [0.25, 20]. Both keep their state in double on the audio
// thread; "mode" (a String, else 5; unknown names are ignored) is an atomic.

#include "../GraphNode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace elem {

// The two-integrator core both filters share. Audio thread only.
struct TrapezoidalSvf {
    struct Taps {
        double band;
        double low;
    };

    // g is the prewarped cutoff gain, k the damping (1/q).
    Taps tick(double x, double g, double k)
    {
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        const double v3 = x - c2;
        const double v1 = a1 * c1 + a2 * v3;
        const double v2 = c2 + a2 * c1 + a3 * v3;
        c1 = 2.0 * v1 - c1;
        c2 = 2.0 * v2 - c2;
        return {v1, v2};
    }

    static double gainFor(double cutoff, double sampleRate)
    {
        const double fc = std::clamp(cutoff, 20.0, sampleRate / 2.0001);
        return std::tan(3.14159265359 * fc / sampleRate);
    }
    static double dampingFor(double q) { return 1.0 / std::clamp(q, 0.25, 20.0); }

    double c1 = 0.0;
    double c2 = 0.0;
};

// "svf": "mode" is "lowpass" (default), "bandpass", "highpass", "notch" or "allpass".
class StateVariableFilterNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "mode") {
            if (! value.isString())
                return ReturnCode::invalidPropertyType;
            const std::string& name = value.getString();
            const Mode modes[] = {Mode::lowpass, Mode::bandpass, Mode::highpass, Mode::notch, Mode::allpass};
            const char* names[] = {"lowpass", "bandpass", "highpass", "notch", "allpass"};
            for (std::size_t i = 0; i < std::size(modes); ++i)
                if (name == names[i])
                    mode.store(modes[i], std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 3) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* cutoff = context.inputData[0];
        const float* q = context.inputData[1];
        const float* x = context.inputData[2];
        const Mode m = mode.load(std::memory_order_relaxed);
        const double sr = getSampleRate();
        for (std::size_t i = 0; i < n; ++i) {
            const double g = TrapezoidalSvf::gainFor(cutoff[i], sr);
            const double k = TrapezoidalSvf::dampingFor(q[i]);
            const double in = x[i];
            const auto [band, low] = rtFilter.tick(in, g, k);
            double y = low;
            switch (m) {
                case Mode::lowpass: y = low; break;
                case Mode::bandpass: y = band; break;
                case Mode::highpass: y = in - k * band - low; break;
                case Mode::notch: y = in - k * band; break;
                case Mode::allpass: y = in - 2.0 * k * band; break;
            }
            out[i] = static_cast<float>(y);
        }
    }

private:
    enum class Mode { lowpass, bandpass, highpass, notch, allpass };

    std::atomic<Mode> mode {Mode::lowpass};
    TrapezoidalSvf rtFilter;  // audio thread only
};

// "svfshelf": "mode" is "lowshelf" (default), "highshelf", or "bell" / "peak" (the same filter).
class StateVariableShelfFilterNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "mode") {
            if (! value.isString())
                return ReturnCode::invalidPropertyType;
            const std::string& name = value.getString();
            if (name == "lowshelf")
                mode.store(Mode::lowshelf, std::memory_order_relaxed);
            else if (name == "highshelf")
                mode.store(Mode::highshelf, std::memory_order_relaxed);
            else if (name == "bell" || name == "peak")
                mode.store(Mode::bell, std::memory_order_relaxed);
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 4) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* cutoff = context.inputData[0];
        const float* q = context.inputData[1];
        const float* gainDb = context.inputData[2];
        const float* x = context.inputData[3];
        const Mode m = mode.load(std::memory_order_relaxed);
        const double sr = getSampleRate();
        for (std::size_t i = 0; i < n; ++i) {
            const double A = std::pow(10.0, static_cast<double>(gainDb[i]) / 40.0);
            double g = TrapezoidalSvf::gainFor(cutoff[i], sr);
            double k = TrapezoidalSvf::dampingFor(q[i]);
            switch (m) {
                case Mode::lowshelf: g /= A; break;
                case Mode::highshelf: g *= A; break;
                case Mode::bell: k /= A; break;
            }
            const double in = x[i];
            const auto [band, low] = rtFilter.tick(in, g, k);
            double y = in;
            switch (m) {
                case Mode::bell: y = in + k * (A * A - 1.0) * band; break;
                case Mode::lowshelf: y = in + k * (A - 1.0) * band + (A * A - 1.0) * low; break;
                case Mode::highshelf: y = A * A * in + k * (1.0 - A) * A * band + (1.0 - A * A) * low; break;
            }
            out[i] = static_cast<float>(y);
        }
    }

private:
    enum class Mode { lowshelf, highshelf, bell };

    std::atomic<Mode> mode {Mode::lowshelf};
    TrapezoidalSvf rtFilter;  // audio thread only
};

}  // namespace elem
