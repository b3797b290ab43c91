/*
 * Tests the Resampler against the definition it implements, with a slow double-precision
 * windowed-sinc reference fixing the expected samples. Other tests cover the output-length rule
 * and the fast and portable kernels' agreement. Another checks that feeding and pulling in random
 * pieces through writableFrames, inputSlot, commit, pull and finish gives exactly the one-shot
 * result. The last ones cover the filter's passband and stopband limits and the rates and channel
 * counts the constructor refuses.
 */
#include "AudioTestHelpers.h"

#include <audio/Resampler.h>
#include <audio/ResamplerKernels.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace korvex::audio;
using namespace korvex::audio::test;

namespace {

// The definition, computed the slow way in double precision: every output frame j at input time
// x = j / ratio is the sum of x's neighbours within 10 zero crossings of a sinc cut off at the lower
// Nyquist frequency, under a raised-cosine window, with the weights scaled to add up to one.
Channels definitionResample(const Channels& in, double from, double to)
{
    // Output frame j sits at input time j × from / to. The cutoff is the lower Nyquist frequency
    // as a fraction of the input's: 1 when upsampling, the ratio when downsampling. With ten zero
    // crossings, 48000 → 8000 (ratio 1/6) reaches 60 input frames on either side.
    const double ratio = to / from;
    const double cutoff = std::min(1.0, ratio);
    const double span = 10.0 / cutoff;
    const std::size_t frames = in.front().size();
    Channels out(in.size(), std::vector<float>(resampledLength(frames, ratio)));
    for (std::size_t j = 0; j < out.front().size(); ++j) {
        const double x = static_cast<double>(j) * from / to;
        std::vector<double> sums(in.size());
        double weightSum = 0;
        for (auto i = static_cast<long>(std::floor(x - span)); i <= static_cast<long>(std::ceil(x + span)); ++i) {
            const double d = x - static_cast<double>(i);
            if (std::abs(d) >= span)
                continue;
            const double a = std::numbers::pi * cutoff * d;
            const double w = cutoff * (d == 0 ? 1.0 : std::sin(a) / a) * (0.5 + 0.5 * std::cos(std::numbers::pi * d / span));
            // The weight sum includes taps past either end of the input, which add nothing to the
            // sums. The output therefore fades toward the edges, as if the signal were surrounded
            // by zeros, rather than being renormalised over the taps that exist.
            weightSum += w;
            if (i >= 0 && static_cast<std::size_t>(i) < frames)
                for (std::size_t c = 0; c < in.size(); ++c)
                    sums[c] += w * in[c][static_cast<std::size_t>(i)];
        }
        for (std::size_t c = 0; c < in.size(); ++c)
            out[c][j] = static_cast<float>(sums[c] / weightSum);
    }
    return out;
}

// Channel c uses seed + c, so the channels differ but every run gives the same data.
Channels noiseChannels(std::size_t numChannels, std::size_t frames, std::uint32_t seed)
{
    Channels channels;
    for (std::size_t c = 0; c < numChannels; ++c)
        channels.push_back(noise(frames, seed + static_cast<std::uint32_t>(c)));
    return channels;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    double worst = 0;
    for (std::size_t i = from; i < to; ++i)
        worst = std::max(worst, std::abs(double {a[i]} - b[i]));
    return worst;
}

struct RatePair {
    double from, to;
};

}  // namespace

TEST(Resampler, OutputLengthIsTheInputLengthTimesTheRatioRoundedToNearest)
{
    struct Case {
        std::size_t frames;
        double from, to;
        std::size_t expected;
    };
    // Lengths round to nearest. 5 × 48000 / 44100 = 5.44 gives 5, 7 frames at 1/6 give 1.17 and so
    // 1, and 2 frames give 0.33 and so none. 100 × 44100 / 8000 = 551.25 gives 551, and 12345 ×
    // 48000.5 / 44100 = 13436.9 gives 13437.
    const Case cases[] = {
        {44100, 44100, 48000, 48000}, {5, 44100, 48000, 5},     {1, 44100, 48000, 1},     {7, 48000, 8000, 1},
        {2, 48000, 8000, 0},          {100, 8000, 44100, 551},  {1000, 1000, 64000, 64000}, {6400, 64000, 1000, 100},
        {12345, 44100, 48000.5, 13437},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resampledLength(c.frames, c.to / c.from), c.expected) << c.frames << " frames " << c.from << " -> " << c.to;
        // resample must produce the same length that resampledLength predicts, here for a constant
        // input.
        const auto out = resample({std::vector<float>(c.frames, 0.25f)}, c.from, c.to);
        EXPECT_EQ(out.front().size(), c.expected) << c.frames << " frames " << c.from << " -> " << c.to;
    }
}

TEST(Resampler, MatchesTheWindowedSincDefinitionAtEveryRatio)
{
    // Exact tables (common periods of 160, 147, 12, 147 phases, and the 1/64 and 64 bounds) and
    // interpolated ones (a fractional rate; a common period of 6000 phases).
    const RatePair pairs[] = {{44100, 48000}, {48000, 44100}, {8000, 96000}, {96000, 22050},   {1000, 64000},
                              {64000, 1000},  {44100, 48000.5}, {44056, 48000}, {48000, 31999.5}};
    const std::uint32_t seed = 1234;
    for (const auto& pair : pairs) {
        // With 7000 input frames, even the 1/64 ratio leaves about 109 output frames to compare.
        const std::size_t frames = pair.from > pair.to ? 7000 : 1500;
        const auto in = noiseChannels(2, frames, seed);
        const auto expected = definitionResample(in, pair.from, pair.to);
        const auto actual = resample(in, pair.from, pair.to);
        ASSERT_EQ(actual.front().size(), expected.front().size());
        // Every output frame, edges included, must stay within 2e-5 of the reference.
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_LT(maxDifference(actual[c], expected[c], 0, expected[c].size()), 2e-5)
                << pair.from << " -> " << pair.to << " channel " << c << " (seed " << seed << ")";
    }
}

TEST(Resampler, GivesTheSameOutputForAnySplitOfInputAndOutput)
{
    const RatePair pairs[] = {{44100, 48000}, {48000, 44100}, {44100, 48000.5}, {96000, 8000}};
    for (std::size_t numChannels : {1, 2, 3}) {
        for (const auto& pair : pairs) {
            const std::uint32_t seed = 77 + static_cast<std::uint32_t>(numChannels);
            const auto in = noiseChannels(numChannels, 30000, seed);
            const auto whole = resample(in, pair.from, pair.to);

            // The same seed drives the piece sizes, so a failing split can be replayed.
            std::mt19937 random(seed);
            std::uniform_int_distribution<std::size_t> size(0, 3000);
            Resampler resampler(pair.from, pair.to, numChannels);
            Channels split(numChannels, std::vector<float>(whole.front().size()));
            std::vector<float*> out(numChannels);
            std::size_t pulled = 0;
            auto pullSome = [&] {
                for (std::size_t c = 0; c < numChannels; ++c)
                    out[c] = split[c].data() + pulled;
                // About one pull in three asks for a single frame. Otherwise a fresh draw from 0
                // to 3000 sets the size, so zero-frame pulls happen too. Each request is capped at
                // the frames still missing.
                pulled += resampler.pull(out.data(), std::min(size(random) % 3 == 0 ? 1 : size(random), whole.front().size() - pulled));
            };
            for (std::size_t done = 0; done < in.front().size();) {
                const std::size_t writable = resampler.writableFrames();
                // When no input can be written, pulling output is what makes room.
                if (writable == 0) {
                    pullSome();
                    continue;
                }
                // n can be zero, so commit(0) is exercised as well.
                const std::size_t n = std::min({writable, size(random), in.front().size() - done});
                for (std::size_t c = 0; c < numChannels; ++c)
                    std::copy_n(in[c].data() + done, n, resampler.inputSlot(c));
                resampler.commit(n);
                done += n;
                pullSome();
            }
            // After finish(), pulling goes on until the full output length has arrived.
            resampler.finish();
            while (pulled < whole.front().size())
                pullSome();
            EXPECT_EQ(resampler.pull(out.data(), 1), 0u) << "nothing after the end";
            // The comparison is exact, so splitting must not change the rounding of a single
            // sample.
            EXPECT_EQ(split, whole) << numChannels << " channels, " << pair.from << " -> " << pair.to << " (seed " << seed << ")";
        }
    }
}

TEST(Resampler, FastKernelsAgreeWithThePortableOnes)
{
    const std::uint32_t seed = 99;
    const auto input = noiseChannels(2, 5000, seed);
    // 147 × 24 values match the numPhases and taps set below.
    const auto table = noise(147 * 24, seed + 7);
    const auto fast = exactRunKernels(), portable = portableExactRunKernels();
    Channels fastOut(2, std::vector<float>(1000)), portableOut(2, std::vector<float>(1000));
    auto run = [&](ExactRunKernel kernel, Channels& out, bool pair) {
        ExactRun r;
        r.table = table.data();
        r.taps = 24;
        r.input[0] = input[0].data();
        r.input[1] = pair ? input[1].data() : nullptr;
        r.output[0] = out[0].data();
        r.output[1] = pair ? out[1].data() : nullptr;
        r.count = 1000;
        r.phase = 5;
        r.numPhases = 147;
        r.wholeSteps = 1;
        r.partSteps = 13;
        kernel(r);
        // The final phase and the `advanced` value must be equal between the two kernel sets.
        return std::pair {r.phase, r.advanced};
    };
    for (bool pair : {false, true}) {
        const auto a = run(pair ? fast.pair : fast.single, fastOut, pair);
        const auto b = run(pair ? portable.pair : portable.single, portableOut, pair);
        EXPECT_EQ(a, b);
        // The output samples need only agree within 1e-5.
        for (std::size_t c = 0; c < (pair ? 2u : 1u); ++c)
            EXPECT_LT(maxDifference(fastOut[c], portableOut[c], 0, 1000), 1e-5) << "pair " << pair << " (seed " << seed << ")";
    }
}

// Quality, measured on tones away from the edges (the first and last 100 frames see the zeros
// around the signal).
TEST(Resampler, KeepsA1kHzSineAt1kHzAndItsAmplitude)
{
    // 44100 input frames must become exactly 48000 output frames, one second at either rate.
    const auto out = resample({sine(44100, 1000, 44100)}, 44100, 48000);
    ASSERT_EQ(out.front().size(), 48000u);
    const auto expected = sine(48000, 1000, 48000);
    // A frequency off by 1 part in 10^5 would already drift by 0.03 rad over the second.
    EXPECT_LT(maxDifference(out.front(), expected, 100, 47900), 1e-4);
}

// The limits of the raised-cosine window over 10 zero crossings, cut off at the lower Nyquist
// frequency N: a flat passband to 0.8 N, a transition band around N, and a stopband floor of the
// window's first side lobe (-44 dB) just past 1.2 N, falling below -60 dB from 1.4 N.
TEST(Resampler, PassbandErrorAliasingAndImagesStayWithinLimits)
{
    struct Limit {
        double nyquists;  // frequency as a multiple of the lower Nyquist frequency
        double maxDb;     // passband: largest gain error; stopband: highest level left
    };
    // Passband limits are absolute gain errors in dB at fractions of the lower Nyquist frequency
    // N. For 44100 → 48000, N is 22050 Hz, so the tone at 0.8 N is 17640 Hz and may be off by at
    // most 0.06 dB.
    const Limit passband[] = {{0.01, 0.001}, {0.1, 0.003}, {0.4, 0.005}, {0.7, 0.02}, {0.8, 0.06}};
    const Limit stopband[] = {{1.2, -42.0}, {1.3, -52.0}, {1.4, -60.0}, {1.6, -60.0}, {1.8, -60.0}};
    const RatePair pairs[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {44100, 96000}, {22050, 48000}};

    for (const auto& pair : pairs) {
        const double nyquist = std::min(pair.from, pair.to) / 2;
        // Each measurement converts half a second of input tone.
        const auto frames = static_cast<std::size_t>(pair.from / 2);
        auto convertTone = [&](double f) { return resample({sine(frames, f, pair.from)}, pair.from, pair.to).front(); };
        for (const auto& limit : passband) {
            const double f = limit.nyquists * nyquist;
            const auto out = convertTone(f);
            // Gain is the fitted amplitude at f divided by the input's 0.5, measured from 200
            // frames in at each end.
            const double errorDb = std::abs(decibels(amplitudeAt(out, f, pair.to, 200, out.size() - 200) / 0.5));
            EXPECT_LT(errorDb, limit.maxDb) << f << " Hz, " << pair.from << " -> " << pair.to;
        }
        for (const auto& limit : stopband) {
            if (pair.to < pair.from) {
                // Downsampling: a tone the output cannot hold must not come back as an alias.
                const double f = limit.nyquists * nyquist;
                // A tone at or above the input's own Nyquist frequency cannot exist in the input.
                // For 48000 → 44100, 1.2 N = 26460 Hz exceeds 24000 Hz and is skipped. For 96000 →
                // 44100, every point up to 1.8 N = 39690 Hz is tested.
                if (f >= pair.from / 2)
                    continue;
                const auto out = convertTone(f);
                // The output's whole RMS counts as leakage against the input tone's RMS of 0.5 /
                // √2, so the alias's frequency need not be known.
                const double levelDb = decibels(rms(out, 200, out.size() - 200) / (0.5 / std::sqrt(2.0)));
                EXPECT_LT(levelDb, limit.maxDb) << "alias of " << f << " Hz, " << pair.from << " -> " << pair.to;
            } else {
                // Upsampling: the mirror image of a tone about the input's Nyquist frequency.
                const double f = (2.0 - limit.nyquists) * nyquist, image = limit.nyquists * nyquist;
                const auto out = convertTone(f);
                const double levelDb = decibels(amplitudeAt(out, image, pair.to, 200, out.size() - 200) / 0.5);
                EXPECT_LT(levelDb, limit.maxDb) << "image at " << image << " Hz of " << f << " Hz, " << pair.from << " -> " << pair.to;
            }
        }
    }
}

TEST(Resampler, RefusesRatesAndRatiosOutsideItsBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 64001 / 1000 and its inverse lie just outside the 1/64 to 64 bounds. Zero, negative, NaN and
    // infinite rates are refused too.
    const RatePair refused[] = {{1000, 64001}, {64001, 1000}, {0, 48000}, {48000, 0}, {-44100, 48000}, {nan, 48000}, {44100, INFINITY}};
    for (const auto& pair : refused)
        EXPECT_THROW(Resampler(pair.from, pair.to, 2), std::invalid_argument) << pair.from << " -> " << pair.to;
    // Zero channels are refused, while the exact bounds of 64 and 1/64 are accepted.
    EXPECT_THROW(Resampler(44100, 48000, 0), std::invalid_argument);
    EXPECT_NO_THROW(Resampler(1000, 64000, 1));
    EXPECT_NO_THROW(Resampler(64000, 1000, 1));
}
