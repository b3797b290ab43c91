#include "RenderHelpers.h"

using namespace elem;
using namespace elem::test;

TEST(OscillatorNodes, PolyBlepShapesAtOneHertzAndSixteenSamplesPerSecond)
{
    const Signal one = constantSignal(32, 1.0f);
    const Signal saw = renderNode("blepsaw", {}, {one}, 0, 16.0);
    const Signal square = renderNode("blepsquare", {}, {one}, 0, 16.0);
    const Signal triangle = renderNode("bleptriangle", {}, {one}, 0, 16.0);
    // The steps at phase 0 are smoothed to their midpoint; elsewhere the shapes are exact.
    for (std::size_t i = 0; i < 32; ++i) {
        const std::size_t k = i % 16;
        EXPECT_FLOAT_EQ(saw[i], k == 0 ? 0.0f : -1.0f + 2.0f * static_cast<float>(k) / 16.0f) << i;
        EXPECT_FLOAT_EQ(square[i], k == 0 || k == 8 ? 0.0f : (k < 8 ? 1.0f : -1.0f)) << i;
    }
    // The triangle integrates the square without a leak: from 0 up to 1.75 and back, in [0, 2].
    const Signal rise {0, 0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f, 1.75f, 1.75f, 1.5f, 1.25f, 1, 0.75f, 0.5f, 0.25f, 0};
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_NEAR(triangle[i], rise[i % 16], 1e-6) << i;
}

TEST(OscillatorNodes, A440HzSawHasItsPeriodAndAmplitude)
{
    const double sampleRate = 44000.0;  // 100 samples per period
    const Signal saw = renderNode("blepsaw", {}, {constantSignal(1000, 440.0f)}, 0, sampleRate);
    std::vector<std::size_t> wraps;
    for (std::size_t i = 1; i < saw.size(); ++i)
        if (saw[i - 1] > 0.0f && saw[i] <= 0.0f)  // the ramp only ever falls through 0 where it wraps
            wraps.push_back(i);
    ASSERT_GE(wraps.size(), 9u);
    for (std::size_t w = 1; w < wraps.size(); ++w)
        EXPECT_EQ(wraps[w] - wraps[w - 1], 100u);
    const auto [lo, hi] = std::minmax_element(saw.begin(), saw.end());
    EXPECT_NEAR(*lo, -1.0f, 0.03f);
    EXPECT_NEAR(*hi, 1.0f, 0.03f);
    // Negative frequencies still stay in range.
    const Signal backwards = renderNode("blepsaw", {}, {constantSignal(1000, -440.0f)}, 0, sampleRate);
    EXPECT_TRUE(std::all_of(backwards.begin(), backwards.end(), [](float v) { return v >= -1.0f && v <= 1.0f; }));
}
