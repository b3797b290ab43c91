#include "StretchSignals.h"
#include "stretch/OnsetDetector.h"

#include <gtest/gtest.h>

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

        const auto tone = attacksIn(sine(48000.0, 440.0, 12000), piece);
        ASSERT_EQ(tone.size(), 1u) << "pieces of " << piece;
        EXPECT_EQ(tone[0], 0);
        EXPECT_TRUE(attacksIn(Channels(2, std::vector<float>(12000, 0.0f)), piece).empty());
    }
}
