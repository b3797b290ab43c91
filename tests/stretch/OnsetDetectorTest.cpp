#include "StretchSignals.h"
#include "stretch/OnsetDetector.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvex::stretch;
using namespace korvex::stretch::test;

namespace {

std::vector<std::int64_t> attacksIn(const Channels& signal, int pieceFrames)
{
    OnsetDetector detector;
    detector.reset();
    const float* channels[2] = { signal[0].data(), signal[1].data() };
    const auto length = static_cast<std::int64_t>(signal[0].size());
    for (std::int64_t from = 0; from < length; from += pieceFrames)
        detector.feed(channels, 2, from, std::min<std::int64_t>(pieceFrames, length - from));
    std::vector<std::int64_t> found(16);
    found.resize(static_cast<std::size_t>(detector.between(0, length, found.data(), 16)));
    return found;
}

}  // namespace

// Attacks are found to within one 64-frame block, whatever pieces the input arrives in, and a steady
// tone or silence has none after its start.
TEST(OnsetDetector, FindsEachClickAndNothingInSteadySound)
{
    for (const int piece : { 1, 100, 4096 }) {
        const auto clicks = attacksIn(clickTrack(12000, 1000, 3000), piece);
        ASSERT_EQ(clicks.size(), 4u) << "pieces of " << piece;
        for (std::size_t i = 0; i < clicks.size(); ++i)
            EXPECT_NEAR(static_cast<double>(clicks[i]), 1000.0 + 3000.0 * static_cast<double>(i), 64.0) << "pieces of " << piece;

        // A steady sine, and a low chord rich in harmonics whose waveform is quiet and loud within
        // each period: one attack at their start, none after it.
        Channels chord(2, std::vector<float>(48000, 0.0f));
        for (const double f : { 65.4, 82.4, 98.0 })
            for (int h = 1; h <= 6; ++h)
                for (std::size_t i = 0; i < chord[0].size(); ++i)
                    chord[0][i] = chord[1][i] += static_cast<float>(0.1 / h * std::sin(2.0 * 3.14159265358979 * f * h * static_cast<double>(i) / 48000.0 + h));
        for (const auto& steady : { sine(48000.0, 440.0, 12000), chord }) {
            const auto found = attacksIn(steady, piece);
            ASSERT_EQ(found.size(), 1u) << "pieces of " << piece;
            EXPECT_LT(found[0], 1024);
        }
        EXPECT_TRUE(attacksIn(Channels(2, std::vector<float>(12000, 0.0f)), piece).empty());
    }
}
