#include "StretchSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace korvex::stretch;
using namespace korvex::stretch::test;

namespace {

constexpr double rate = 48000.0;

TimeStretchProcessor configured(int channels = 2)
{
    TimeStretchProcessor processor;
    processor.configure(channels, TimeStretchProcessor::blockFramesFor(rate), TimeStretchProcessor::intervalFramesFor(rate));
    return processor;
}

int loudestFrame(const std::vector<float>& signal)
{
    return static_cast<int>(std::max_element(signal.begin(), signal.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - signal.begin());
}

}  // namespace

TEST(TimeStretchGeometry, BlockAndIntervalAre120And30MillisecondsInWholeFrames)
{
    struct Case {
        double sampleRate;
        int block;
        int interval;
    };
    for (const Case c : { Case{ 48000.0, 5760, 1440 }, Case{ 44100.0, 5292, 1323 }, Case{ 96000.0, 11520, 2880 }, Case{ 22050.0, 2646, 661 } }) {
        EXPECT_EQ(TimeStretchProcessor::blockFramesFor(c.sampleRate), c.block) << c.sampleRate;
        EXPECT_EQ(TimeStretchProcessor::intervalFramesFor(c.sampleRate), c.interval) << c.sampleRate;
    }
}

TEST(TimeStretchGeometry, InputLatencyIsHalfTheBlockAndOutputLatencyTheRest)
{
    for (const int block : { 5760, 5293, 2646 }) {
        TimeStretchProcessor processor;
        processor.configure(2, block, block / 4);
        EXPECT_EQ(processor.inputLatency(), block / 2) << block;
        EXPECT_EQ(processor.outputLatency(), block - block / 2) << block;
    }
}

TEST(TimeStretchGeometry, RejectsGeometryItCannotRun)
{
    TimeStretchProcessor processor;
    EXPECT_THROW(processor.configure(0, 5760, 1440), std::invalid_argument);
    EXPECT_THROW(processor.configure(2, 8, 2), std::invalid_argument);
    EXPECT_THROW(processor.configure(2, 5760, 0), std::invalid_argument);
    EXPECT_THROW(processor.configure(2, 5760, 3000), std::invalid_argument);
}

// An impulse at rate 1 leaves after exactly input latency + output latency.
TEST(TimeStretchLatency, AnImpulseAtRateOneLeavesAfterBothLatencies)
{
    auto processor = configured(1);
    Channels input(1, std::vector<float>(48000, 0.0f));
    const int at = 10000;
    input[0][at] = 1.0f;
    const auto output = stretch(processor, input, 1.0, 48000);
    EXPECT_NEAR(loudestFrame(output[0]), at + processor.inputLatency() + processor.outputLatency(), 1);
}

// A sine through an unchanged processor comes out delayed by the block and otherwise unchanged,
// whatever the block split: each call consumes exactly what it is given.
TEST(TimeStretchLatency, RateOneIsTransparentAtAnySplit)
{
    const auto input = sine(rate, 440.0, 30000, 2, 0.5f);
    auto reference = configured();
    const auto whole = stretch(reference, input, 1.0, 30000, 30000);
    const int delay = reference.inputLatency() + reference.outputLatency();
    double error = 0.0;
    for (int i = delay + 2000; i < 30000; ++i)
        error = std::max(error, static_cast<double>(std::abs(whole[0][static_cast<std::size_t>(i)] - input[0][static_cast<std::size_t>(i - delay)])));
    EXPECT_LT(error, 1.0e-3);

    std::mt19937 random(3);
    std::uniform_int_distribution<int> size(0, 700);
    auto split = configured();
    Channels output(2, std::vector<float>(30000, 0.0f));
    for (int done = 0; done < 30000;) {
        const int n = std::min(size(random), 30000 - done);
        const float* in[2] = { input[0].data() + done, input[1].data() + done };
        float* out[2] = { output[0].data() + done, output[1].data() + done };
        split.process(in, n, out, n);
        done += n;
    }
    for (int i = 0; i < 30000; i += 97)
        ASSERT_NEAR(output[1][static_cast<std::size_t>(i)], whole[1][static_cast<std::size_t>(i)], 1.0e-6f) << "frame " << i << ", seed 3";
}

TEST(TimeStretchCounts, WritesExactlyTheOutputCountForAnyInputCount)
{
    struct Case {
        int input;
        int output;
    };
    auto processor = configured();
    std::vector<float> in(9000, 0.25f);
    for (const Case c : { Case{ 512, 512 }, Case{ 256, 512 }, Case{ 427, 512 }, Case{ 1024, 512 }, Case{ 9000, 3 },
             Case{ 0, 700 }, Case{ 700, 0 }, Case{ 1, 1 }, Case{ 0, 0 }, Case{ 3000, 2000 } }) {
        std::vector<float> left(c.output + 16, 7.0f);
        std::vector<float> right(c.output + 16, 7.0f);
        const float* inputs[2] = { in.data(), in.data() };
        float* outputs[2] = { left.data(), right.data() };
        processor.process(inputs, c.input, outputs, c.output);
        for (int i = c.output; i < c.output + 16; ++i)
            ASSERT_EQ(left[static_cast<std::size_t>(i)], 7.0f) << c.input << " -> " << c.output;
        for (int i = 0; i < c.output; ++i)
            ASSERT_TRUE(std::isfinite(right[static_cast<std::size_t>(i)])) << c.input << " -> " << c.output;
    }
}

// A seek primes the processor so that, after L output frames are thrown away, output frame j
// continues from the seek position minus the input latency plus j x (input per output).
TEST(TimeStretchSeek, OutputContinuesFromThePrimedPositionAfterLFrames)
{
    for (const double inputPerOutput : { 1.0, 0.5, 100.0 / 120.0, 1.5 }) {
        auto processor = configured();
        const int position = 40000;
        const int origin = position - processor.inputLatency();
        // One click inside the pre-roll, one in the input that follows the seek.
        const std::vector<int> clicks = { origin + 1200, position + 6000 };
        Channels input(2, std::vector<float>(96000, 0.0f));
        for (auto& channel : input)
            for (const int at : clicks)
                for (int i = 0; i < 48; ++i)
                    channel[static_cast<std::size_t>(at + i)] = 0.8f * std::exp(-i / 8.0f) * (i % 2 == 0 ? 1.0f : -1.0f);

        const int preroll = processor.blockFrames() + processor.intervalFrames();
        const float* before[2] = { input[0].data() + position - preroll, input[1].data() + position - preroll };
        processor.seek(before, preroll, inputPerOutput);
        const int lost = processor.outputLatency();
        const auto warmUp = static_cast<int>(lost * inputPerOutput);
        std::vector<float> discard[2] = { std::vector<float>(static_cast<std::size_t>(lost)), std::vector<float>(static_cast<std::size_t>(lost)) };
        const float* from[2] = { input[0].data() + position, input[1].data() + position };
        float* into[2] = { discard[0].data(), discard[1].data() };
        processor.process(from, warmUp, into, lost);

        const Channels rest = { std::vector<float>(input[0].begin() + position + warmUp, input[0].end()),
            std::vector<float>(input[1].begin() + position + warmUp, input[1].end()) };
        const auto output = stretch(processor, rest, inputPerOutput, 24000);
        const auto onsets = findOnsets(output[0], 0.2f, 1200);
        ASSERT_EQ(onsets.size(), clicks.size()) << "input per output " << inputPerOutput;
        for (std::size_t i = 0; i < clicks.size(); ++i)
            EXPECT_NEAR(onsets[i], (clicks[i] - origin) / inputPerOutput, 0.002 * rate) << "click " << i << ", input per output " << inputPerOutput;
    }
}

// At rate 1 the continuation after a seek is the input itself, sample for sample.
TEST(TimeStretchSeek, AtRateOneTheContinuationIsTheInput)
{
    const auto input = sine(rate, 330.0, 96000, 2, 0.5f);
    auto processor = configured();
    const int position = 40000;
    const int preroll = processor.blockFrames() + processor.intervalFrames();
    const float* before[2] = { input[0].data() + position - preroll, input[1].data() + position - preroll };
    processor.seek(before, preroll, 1.0);
    const Channels rest = { std::vector<float>(input[0].begin() + position, input[0].end()),
        std::vector<float>(input[1].begin() + position, input[1].end()) };
    const auto output = stretch(processor, rest, 1.0, 12000);
    const int lost = processor.outputLatency();
    const int origin = position - processor.inputLatency();
    double error = 0.0;
    for (int j = 0; j < 12000 - lost; ++j)
        error = std::max(error, static_cast<double>(std::abs(output[1][static_cast<std::size_t>(lost + j)] - input[1][static_cast<std::size_t>(origin + j)])));
    EXPECT_LT(error, 1.0e-3);
}

// Transposition moves a tone by the factor and leaves its length alone.
TEST(TimeStretchTransposition, ShiftsMoveASineByTheirIntervalAtUnchangedDuration)
{
    struct Case {
        double semitones;
        double frequency;
    };
    for (const Case c : { Case{ 12.0, 440.0 }, Case{ -12.0, 440.0 }, Case{ 12.0, 97.0 }, Case{ -12.0, 2500.0 }, Case{ 7.0, 440.0 }, Case{ -5.0, 440.0 } }) {
        auto processor = configured();
        processor.setTransposeSemitones(c.semitones);
        const int length = 48000;
        auto input = sine(rate, c.frequency, length, 2, 0.5f);
        for (auto& channel : input)
            channel.resize(96000, 0.0f);
        const auto output = stretch(processor, input, 1.0, 96000);
        const int delay = processor.inputLatency() + processor.outputLatency();

        const double expected = c.frequency * std::exp2(c.semitones / 12.0);
        const double measured = measureFrequency(output[0], rate, delay + 6000, delay + length - 6000);
        EXPECT_NEAR(measured / expected, 1.0, 0.005) << c.semitones << " semitones from " << c.frequency << " Hz: " << measured << " Hz";

        // The tone holds its level to its end and is gone one block after it.
        const double level = rms(output[0], delay + 6000, delay + length - 6000);
        EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.06) << c.semitones;
        EXPECT_GT(rms(output[0], delay + length - 4800, delay + length - 2400), 0.5 * level) << c.semitones;
        EXPECT_LT(rms(output[0], delay + length + processor.blockFrames(), 96000), 0.01 * level) << c.semitones;
    }
}

// Onsets of a click track recorded at 120 BPM stay on the grid of the tempo it is stretched to.
TEST(TimeStretchTiming, ClickTrackOnsetsStayOnTheStretchedGrid)
{
    for (const double tempo : { 100.0, 60.0, 150.0, 240.0 }) {
        const double inputPerOutput = tempo / 120.0;
        const int spacing = 24000;  // one beat at 120 BPM
        const int first = 12000;
        const auto input = clickTrack(spacing * 10, first, spacing);
        auto processor = configured();
        const auto outputFrames = static_cast<int>(spacing * 10 / inputPerOutput);
        const auto output = stretch(processor, input, inputPerOutput, outputFrames);

        const auto onsets = findOnsets(output[0], 0.2f, 2400);
        int checked = 0;
        for (int beat = 0; beat < 9; ++beat) {
            const double source = first + beat * spacing;
            const double expected = (source + processor.inputLatency()) / inputPerOutput + processor.outputLatency();
            if (expected + 4800 > outputFrames)
                break;
            const auto nearest = std::min_element(onsets.begin(), onsets.end(), [&](int a, int b) { return std::abs(a - expected) < std::abs(b - expected); });
            ASSERT_NE(nearest, onsets.end());
            EXPECT_NEAR(*nearest, expected, 0.005 * rate) << "beat " << beat << " at " << tempo << " BPM";
            ++checked;
        }
        EXPECT_GE(checked, 4) << tempo;
        // One onset a beat: no pre-echo loud enough to read as an attack of its own.
        const auto lastExpected = (first + (checked - 1) * spacing + processor.inputLatency()) / inputPerOutput + processor.outputLatency();
        EXPECT_EQ(std::count_if(onsets.begin(), onsets.end(), [&](int at) { return at < lastExpected + 2400; }), checked) << tempo;
    }
}

// Attacks that decay (a kick) stay on the grid too, and an attack that follows the hard end of the
// previous sound is not pulled towards it.
TEST(TimeStretchTiming, DecayingAttacksAndAttacksAfterACutStayOnTheGrid)
{
    for (const double stretchBy : { 2.0, 1.2, 0.8 }) {
        const int spacing = 12000;  // an eighth at 120 BPM
        const int first = 12000;
        const auto input = drumHits(rate, spacing * 12, first, spacing);
        auto processor = configured();
        const auto outputFrames = static_cast<int>(spacing * 12 * stretchBy);
        const auto output = stretch(processor, input, 1.0 / stretchBy, outputFrames);
        const double delay = processor.inputLatency() * stretchBy + processor.outputLatency();
        for (int hit = 0; hit < 10; ++hit) {
            const auto expected = static_cast<int>((first + hit * spacing) * stretchBy + delay);
            if (expected + 2400 > outputFrames)
                break;
            EXPECT_NEAR(attackNear(output[0], rate, expected), expected, 0.003 * rate)
                << (hit % 2 == 0 ? "kick " : "hat ") << hit << ", stretched by " << stretchBy;
        }
    }
}

TEST(TimeStretchFlush, FlushContinuesTheSoundWithoutAJump)
{
    auto processor = configured();
    const auto input = sine(rate, 440.0, 20000, 2, 0.5f);
    const auto played = stretch(processor, input, 1.0, 20000);
    ASSERT_GT(rms(played[0], 15000, 20000), 0.2);
    const int held = processor.outputLatency();
    std::vector<float> tail[2] = { std::vector<float>(held), std::vector<float>(held) };
    float* out[2] = { tail[0].data(), tail[1].data() };
    processor.flush(out, held);
    // The held frames continue the tone without a jump.
    EXPECT_NEAR(tail[0][0], input[0][static_cast<std::size_t>(20000 - processor.blockFrames())], 0.01f);
    EXPECT_GT(rms(tail[0], 0, held / 4), 0.2);
}

TEST(TimeStretchReset, ResetForgetsEverything)
{
    auto processor = configured();
    const auto input = sine(rate, 440.0, 20000, 2, 0.5f);
    stretch(processor, input, 0.75, 20000);
    processor.reset();
    const Channels silence(2, std::vector<float>(20000, 0.0f));
    const auto output = stretch(processor, silence, 1.0, 20000);
    EXPECT_EQ(rms(output[0], 0, 20000), 0.0);
}

// A seek's priming and warm-up run in steps of a few frames (and the next call's first frame run
// ahead) leave the processor exactly where one process call leaves it: the same output, bit for bit,
// from then on. The second processor has played something else before, as the spare of a player has.
TEST(TimeStretchSteps, AStepwiseWarmUpMatchesOneCallAtAnyBudget)
{
    const auto music = clickTrack(40000, 300, 3100);
    const float* preroll[2] = { music[0].data(), music[1].data() };
    const float* warmUp[2] = { music[0].data() + 7200, music[1].data() + 7200 };
    for (const double inputPerOutput : { 1.0, 0.8, 1.7 }) {
        const int latency = configured().outputLatency();
        const int warmUpFrames = static_cast<int>(latency * inputPerOutput);
        for (const int budget : { 1, 2, 3 }) {
            auto whole = configured();
            auto stepped = configured();
            stretch(stepped, sine(rate, 300.0, 9000), 1.3, 9000);  // history the seek must forget
            Channels discarded(2, std::vector<float>(static_cast<std::size_t>(latency)));
            float* into[2] = { discarded[0].data(), discarded[1].data() };

            whole.seek(preroll, 7200, inputPerOutput);
            whole.process(warmUp, warmUpFrames, into, latency);
            const auto wholeWarmUp = discarded;

            stepped.seek(preroll, 7200, inputPerOutput);
            stepped.beginProcess(warmUp, warmUpFrames, into, latency);
            int steps = 0;
            for (int left = budget; ! stepped.continueProcess(left); left = budget)
                ++steps;
            EXPECT_GE(steps, 3 / budget) << "the priming frames alone take several steps";
            EXPECT_EQ(discarded, wholeWarmUp) << inputPerOutput << ", " << budget << " frames a step";
            EXPECT_TRUE(stepped.runDueFrame()) << "the warm-up leaves the next frame due at the note";
            EXPECT_FALSE(stepped.runDueFrame());

            const Channels after(2, std::vector<float>(music[0].begin() + 7200 + warmUpFrames, music[0].end()));
            const auto expected = stretch(whole, after, inputPerOutput, 12000, 256);
            const auto actual = stretch(stepped, after, inputPerOutput, 12000, 256);
            EXPECT_EQ(actual, expected) << inputPerOutput << ", " << budget << " frames a step";
        }
    }
}

// What a flush would write first, as far as no further frame changes it, is already in the output
// once the frame under way is finished: peeking at it gives the same frames without running the
// processor on.
TEST(TimeStretchSteps, SettledOutputIsWhatAFlushWritesFirst)
{
    for (const int played : { 9000, 9700, 10333, 10600 }) {
        auto processor = configured();
        stretch(processor, clickTrack(20000, 100, 1700), 0.8, played, 311);
        int unlimited = std::numeric_limits<int>::max();
        processor.finishFrame(unlimited);
        const int settled = processor.settledOutputFrames();
        EXPECT_GE(settled, processor.blockFrames() * 3 / 20) << "the window's zero edge: 15 % of the block";
        Channels peeked(2, std::vector<float>(static_cast<std::size_t>(settled)));
        float* peekInto[2] = { peeked[0].data(), peeked[1].data() };
        processor.peekOutput(peekInto, settled);
        Channels flushed(2, std::vector<float>(static_cast<std::size_t>(processor.outputLatency())));
        float* flushInto[2] = { flushed[0].data(), flushed[1].data() };
        processor.flush(flushInto, processor.outputLatency());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < settled; ++i)
                ASSERT_EQ(peeked[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)], flushed[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)])
                    << "after " << played << " frames: channel " << c << ", frame " << i << " of " << settled;
    }
}

// A frame's stages keep pace with the output: at any call size the output is the same to the bit as
// when each call is large enough to hold whole frames (at rate 1, where every split feeds the same
// input to the same frames), and a call of 128 frames runs at most two of a stereo frame's five stages.
TEST(TimeStretchSteps, FramesRunInStagesThatKeepPaceWithTheOutput)
{
    const auto music = clickTrack(60000, 300, 2900);
    for (const double semitones : { 0.0, 5.0 }) {
        auto whole = configured();
        whole.setTransposeSemitones(semitones);
        const auto expected = stretch(whole, music, 1.0, 40000, 4096);
        for (const int callFrames : { 1, 37, 128, 512 }) {
            auto split = configured();
            split.setTransposeSemitones(semitones);
            EXPECT_EQ(stretch(split, music, 1.0, 40000, callFrames), expected) << callFrames << " frames a call, shift " << semitones;
        }
    }

    auto paced = configured();
    Channels output(2, std::vector<float>(128));
    float* out[2] = { output[0].data(), output[1].data() };
    std::vector<float> silence(128, 0.0f);
    const float* in[2] = { silence.data(), silence.data() };
    int mostStages = 0;
    for (int call = 0; call < 200; ++call) {
        int budget = 1000;
        paced.beginProcess(in, 102, out, 128);
        paced.continueProcess(budget);
        mostStages = std::max(mostStages, 1000 - budget);
    }
    EXPECT_LE(mostStages, 2);
    EXPECT_GE(mostStages, 1);
}
