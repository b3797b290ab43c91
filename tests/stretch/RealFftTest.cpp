// The real FFT against a direct DFT in double precision, at the processor's sizes (sample rate x 0.12,
// whose factors include 3, 5 and 7) and at small, odd and prime ones.

#include <stretch/RealFft.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace korvex::stretch {
namespace {

TEST(RealFft, MatchesADirectDftAndInvertsToSizeTimesTheSignal)
{
    for (const int size : {2, 3, 8, 45, 210, 1323, 2646, 4410, 5292, 5760, 11520, 1031}) {
        SCOPED_TRACE(size);
        RealFft fft;
        fft.prepare(size);
        ASSERT_EQ(fft.bins(), size / 2 + 1);

        std::mt19937 random(static_cast<unsigned>(size));
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        Signal time(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i)
            time[static_cast<std::size_t>(i)] = uniform(random);

        Spectrum spectrum(static_cast<std::size_t>(fft.bins()));
        fft.forward(time, spectrum);

        // Every bin of the small sizes, a spread of bins (both ends included) of the large ones.
        std::vector<int> checked;
        for (int k = 0; k < fft.bins(); k += size <= 1500 ? 1 : 37)
            checked.push_back(k);
        checked.push_back(fft.bins() - 1);
        double worst = 0.0;
        for (const int k : checked) {
            std::complex<double> expected;
            for (int n = 0; n < size; ++n)
                expected += static_cast<double>(time[static_cast<std::size_t>(n)])
                          * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((static_cast<long>(k) * n) % size) / size);
            worst = std::max(worst, std::abs(expected - std::complex<double>(spectrum[static_cast<std::size_t>(k)])));
        }
        // Rounding grows with log N; the bins' own size grows with sqrt(N).
        EXPECT_LT(worst, 2e-5 * std::sqrt(size) * std::log2(size + 1)) << "worst bin error";

        Signal back(static_cast<std::size_t>(size));
        Spectrum copy(static_cast<std::size_t>(fft.bins()));
        for (int k = 0; k < fft.bins(); ++k)
            copy[static_cast<std::size_t>(k)] = spectrum[static_cast<std::size_t>(k)];
        fft.inverse(copy, back);
        double worstBack = 0.0;
        for (int n = 0; n < size; ++n)
            worstBack = std::max(worstBack, std::abs(static_cast<double>(back[static_cast<std::size_t>(n)]) / size - time[static_cast<std::size_t>(n)]));
        EXPECT_LT(worstBack, 1e-5) << "round trip";
    }
}

TEST(RealFft, CountsForwardTransformsButNotItsOwnPreparation)
{
    RealFft fft;
    const long before = RealFft::forwardTransforms();
    fft.prepare(64);
    EXPECT_EQ(RealFft::forwardTransforms(), before);
    Signal time(64);
    Spectrum spectrum(33);
    fft.forward(time, spectrum);
    fft.inverse(spectrum, time);
    EXPECT_EQ(RealFft::forwardTransforms(), before + 1);
}

}  // namespace
}  // namespace korvex::stretch
