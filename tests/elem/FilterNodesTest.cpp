/*
 * Checks the filter nodes at 48 kHz by rendering each one through renderNode. The results are
 * compared in one of two ways: against the node's difference equation traced by hand, or against
 * the magnitude response of its analogue design mapped by the bilinear transform. measuredGain
 * drives a node with constant coefficient inputs and a unit sine, then takes the steady-state
 * amplitude from the output. warped and prewarp give the frequency mapping that the expected gains
 * are computed from.
 */
#include "RenderHelpers.h"

#include <complex>

using namespace elem;
using namespace elem::test;

namespace {

constexpr double sampleRate = 48000.0;

// Steady-state gain of a filter node at frequency f: its coefficient inputs held constant, a unit
// sine as its last input, measured over whole cycles after the filter has settled.
double measuredGain(const char* type, const js::Object& props, const std::vector<float>& controls, double f)
{
    // The 4800-sample window holds f / 10 cycles, which is a whole number for 20, 100, 1000, 5000,
    // 12000 and 20000 Hz.
    const std::size_t settle = 9600;
    const std::size_t window = 4800;  // whole cycles of every frequency used here
    std::vector<Signal> inputs;
    for (const float c : controls)
        inputs.push_back(constantSignal(settle + window, c));
    inputs.push_back(sine(settle + window, f, sampleRate));
    const Signal y = renderNode(type, props, inputs, 0, sampleRate);
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = settle; i < settle + window; ++i) {
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / sampleRate;
        re += y[i] * std::sin(phase);
        im += y[i] * std::cos(phase);
    }
    // Projecting onto both sine and cosine makes the result independent of phase; a unit-gain
    // filter gives a hypot near 2400, and 2 * 2400 / 4800 = 1.
    return 2.0 * std::hypot(re, im) / static_cast<double>(window);
}

// Normalised analogue frequency that the bilinear transform with cutoff gain g maps f to.
double warped(double f, double g) { return std::tan(std::numbers::pi * f / sampleRate) / g; }

// tan(pi fc / fs) is the prewarped cutoff; for 1000 Hz it is tan(pi / 48), the 0.0655435 that the
// prewarp node must give.
double prewarp(double fc) { return std::tan(std::numbers::pi * fc / sampleRate); }

}  // namespace

TEST(FilterNodes, PoleEnvAndBiquadFollowTheirDifferenceEquations)
{
    // y = x + 0.5 y1, so an impulse halves at each sample.
    EXPECT_EQ(renderNode("pole", {}, {constantSignal(4, 0.5f), {1, 0, 0, 0}}), (Signal {1, 0.5f, 0.25f, 0.125f}));

    // Attack pole 0.5 towards |x| = 1, then release pole 0.9 towards 0.
    const Signal env = renderNode("env", {}, {constantSignal(6, 0.5f), constantSignal(6, 0.9f), {1, -1, 1, 0, 0, 0}});
    // Trace: 0.5 * 0 + 0.5 * 1 = 0.5, then 0.75 and 0.875 while |x| = 1; once x = 0 the release
    // pole gives 0.9 * 0.875 = 0.7875.
    const Signal expected {0.5f, 0.75f, 0.875f, 0.7875f, 0.70875f, 0.637875f};
    for (std::size_t i = 0; i < env.size(); ++i)
        EXPECT_NEAR(env[i], expected[i], 1e-6) << i;

    // The biquad against a direct-form I reference with the same coefficients.
    const float b0 = 0.2f, b1 = 0.4f, b2 = 0.2f, a1 = -0.3f, a2 = 0.1f;
    const Signal x = noise(256, 5);
    const Signal y = renderNode("biquad", {}, {constantSignal(256, b0), constantSignal(256, b1), constantSignal(256, b2), constantSignal(256, a1),
                                               constantSignal(256, a2), x});
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double reference = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        EXPECT_NEAR(y[i], reference, 1e-5) << i;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = reference;
    }
}

TEST(FilterNodes, PrewarpGivesTheTangentOfTheNormalisedCutoff)
{
    // 12000 Hz is a quarter of the rate, so tan(pi / 4) = 1; 0 Hz gives tan(0) = 0.
    const Signal g = renderNode("prewarp", {}, {{12000, 1000, 0}}, 0, sampleRate);
    EXPECT_NEAR(g[0], 1.0f, 1e-6);
    EXPECT_NEAR(g[1], 0.0655435f, 1e-6);
    EXPECT_EQ(g[2], 0.0f);
}

TEST(FilterNodes, OnePoleModesMatchTheirDesignGainAtSeveralFrequencies)
{
    const double g = prewarp(1000.0);
    for (const double f : {100.0, 1000.0, 5000.0, 12000.0}) {
        const double w = warped(f, g);
        // At f = fc, w = 1, so the lowpass gain is 1 / sqrt(2), about 0.707; the highpass is w
        // times that, and the allpass stays at unit gain.
        const double low = 1.0 / std::sqrt(1.0 + w * w);
        EXPECT_NEAR(measuredGain("mm1p", {}, {static_cast<float>(g)}, f), low, 2e-3) << f;
        EXPECT_NEAR(measuredGain("mm1p", {{"mode", "highpass"}}, {static_cast<float>(g)}, f), w * low, 2e-3) << f;
        EXPECT_NEAR(measuredGain("mm1p", {{"mode", "allpass"}}, {static_cast<float>(g)}, f), 1.0, 2e-3) << f;
    }
}

TEST(FilterNodes, StateVariableModesMatchTheirDesignGainAtSeveralFrequencies)
{
    const double fc = 1000.0;
    const double q = 2.0;
    const double k = 1.0 / q;
    const double g = std::tan(3.14159265359 * fc / sampleRate);
    for (const double f : {100.0, 1000.0, 5000.0, 12000.0}) {
        // H(s) over s^2 + k s + 1 at s = jw.
        const std::complex<double> s(0.0, warped(f, g));
        // At f = fc, s = j and d = jk, so the lowpass gain is 1 / k = q = 2 and the notch gain is
        // 0.
        const std::complex<double> d = s * s + k * s + 1.0;
        const struct {
            const char* mode;
            std::complex<double> numerator;
        } modes[] = {{"lowpass", 1.0}, {"bandpass", s}, {"highpass", s * s}, {"notch", s * s + 1.0}, {"allpass", s * s - k * s + 1.0}};
        for (const auto& m : modes)
            EXPECT_NEAR(measuredGain("svf", {{"mode", m.mode}}, {static_cast<float>(fc), static_cast<float>(q)}, f), std::abs(m.numerator / d), 3e-3)
                << m.mode << " at " << f << " Hz";
    }
}

TEST(FilterNodes, ShelvesAndBellsReachTheirGainWhereTheDesignPutsIt)
{
    const float fc = 1000.0f;
    const float q = 0.7071f;
    const double gain = std::pow(10.0, 6.0 / 20.0);  // +6 dB
    const struct {
        const char* mode;
        double f;
        double expected;
    } cases[] = {
        {"lowshelf", 20.0, gain}, {"lowshelf", 20000.0, 1.0}, {"highshelf", 20.0, 1.0}, {"highshelf", 20000.0, gain},
        {"bell", 1000.0, gain},   {"peak", 1000.0, gain},     {"bell", 20.0, 1.0},       {"bell", 20000.0, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(measuredGain("svfshelf", {{"mode", c.mode}}, {fc, q, 6.0f}, c.f), c.expected, 0.02 * c.expected) << c.mode << " at " << c.f << " Hz";
}
