// Batches recorded from the real JavaScript client (tests/conformance/generate-batches.mjs, pinned
// @elemaudio/core) applied through applyInstructions, with the audio and events checked against what
// each graph must produce.

#include "RenderHelpers.h"

#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace elem;
using namespace elem::test;

namespace {

// The recorded batches: KORVEX_CONFORMANCE_BATCHES, or the file next to the script that wrote them.
const js::Object& recording()
{
    // The parsed file is held in a function-local static, so it is read once and shared by every
    // test; if reading or parsing throws, each later call tries again.
    static const js::Value file = [] {
        const char* overridden = std::getenv("KORVEX_CONFORMANCE_BATCHES");
        // When KORVEX_CONFORMANCE_BATCHES is set it names the file; otherwise the default under
        // the tests directory is used.
        const std::filesystem::path path = overridden != nullptr
                                               ? std::filesystem::path(overridden)
                                               : std::filesystem::path(KORVEX_TESTS_DIR) / "conformance" / "batches.json";
        std::ifstream in(path);
        if (! in)
            throw std::runtime_error("cannot read " + path.string());
        std::stringstream text;
        text << in.rdbuf();
        return js::parseJSON(text.str());
    }();
    // getObject requires the top level of the file to be an object.
    return file.getObject();
}

// Holding the runtime through unique_ptr lets scenario() return this pair by value.
struct Scenario {
    std::unique_ptr<Runtime> runtime;
    // Batches are kept in recorded order, so apply(0) builds the first graph and later indices
    // change it; at() throws past the end.
    std::vector<js::Array> batches;

    // Applies the recorded batch and returns the runtime's code.
    int apply(std::size_t index) { return runtime->applyInstructions(batches.at(index)); }
};

// A runtime at the recording's rate and block size, holding the scenario's resources.
Scenario scenario(std::string_view name)
{
    const js::Object& file = recording();
    // The first scenario whose name matches wins; every runtime takes the file's top-level sample
    // rate and block size.
    for (const js::Value& entry : file.at("scenarios").getArray()) {
        const js::Object& s = entry.getObject();
        if (s.at("name").getString() != name)
            continue;
        Scenario result {std::make_unique<Runtime>(file.at("sampleRate").getNumber(), static_cast<int>(file.at("blockSize").getNumber())), {}};
        // Each resource maps a name to an array of channels, and each channel is an array of
        // numbers narrowed to float.
        for (const auto& [resource, channels] : s.at("resources").getObject()) {
            std::vector<Signal> data;
            for (const js::Value& channel : channels.getArray()) {
                data.emplace_back();
                for (const js::Value& v : channel.getArray())
                    data.back().push_back(static_cast<float>(v.getNumber()));
            }
            addResource(*result.runtime, resource, data);
        }
        for (const js::Value& batch : s.at("batches").getArray())
            result.batches.push_back(batch.getArray());
        return result;
    }
    throw std::runtime_error("no recorded scenario " + std::string(name));
}

std::vector<Signal> renderChannels(Runtime& runtime, std::size_t numSamples, std::size_t numChannels)
{
    // Makes one render call of numSamples with no input signals and returns numChannels outputs.
    return render(runtime, numSamples, {numSamples}, {}, numChannels);
}

// Distances between the samples where x falls through zero.
std::vector<std::size_t> fallingCrossingGaps(const Signal& x)
{
    // A crossing is the first sample at or below zero after a positive one. For a 480 Hz sawtooth
    // at 48 kHz the period is 48000 / 480 = 100, so every gap is 100. Fewer than two crossings
    // give no gaps at all.
    std::vector<std::size_t> crossings;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] > 0.0f && x[i] <= 0.0f)
            crossings.push_back(i);
    std::vector<std::size_t> gaps;
    for (std::size_t i = 1; i < crossings.size(); ++i)
        gaps.push_back(crossings[i] - crossings[i - 1]);
    return gaps;
}

// Amplitude of the component of x at frequency f over [first, first + count), whole cycles.
double amplitudeAt(const Signal& x, double f, double sampleRate, std::size_t first, std::size_t count)
{
    // Over whole cycles the cross terms sum to about zero; a unit sine at f gives hypot(re, im) =
    // count / 2, so the result is 1 whatever its phase. x must hold first + count samples.
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = first; i < first + count; ++i) {
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / sampleRate;
        re += x[i] * std::sin(phase);
        im += x[i] * std::cos(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

constexpr double sampleRate = 48000.0;

}  // namespace

TEST(Conformance, RecordingComesFromThePinnedClientAtTheRatesTheChecksAssume)
{
    // Expectations below, such as 128-sample periods, hold only for this client, rate and block
    // size.
    EXPECT_EQ(recording().at("client"), js::Value("@elemaudio/core 4.0.3"));
    EXPECT_EQ(recording().at("sampleRate"), js::Value(sampleRate));
    EXPECT_EQ(recording().at("blockSize"), js::Value(128));
}

TEST(Conformance, Oscillators)
{
    auto s = scenario("oscillators");
    ASSERT_EQ(s.apply(0), 0);
    const auto out = renderChannels(*s.runtime, 4800, 4);
    for (std::size_t n = 0; n < 4800; ++n) {
        const double phase = std::fmod(static_cast<double>(n) * 440.0 / sampleRate, 1.0);
        ASSERT_NEAR(out[0][n], std::sin(2.0 * std::numbers::pi * phase), 2e-3) << "cycle(440) at " << n;
        // train(375) has a period of 48000 / 375 = 128 samples and is high for the first 64 of
        // each.
        ASSERT_EQ(out[2][n], n % 128 < 64 ? 1.0f : 0.0f) << "train(375) at " << n;
    }
    for (const std::size_t gap : fallingCrossingGaps(out[1]))
        EXPECT_EQ(gap, 100u) << "blepsaw(480)";
    // These are the values the rand test expects for seed 1, mapped from [0, 1] to [-1, 1] by 2v -
    // 1.
    const float noise[] = {0.00125126f, 0.563585f, 0.193304f, 0.808740f};
    for (std::size_t n = 0; n < 4; ++n)
        EXPECT_NEAR(out[3][n], 2.0f * noise[n] - 1.0f, 1e-5) << "noise({seed: 1}) at " << n;
}

TEST(Conformance, Math)
{
    auto s = scenario("math");
    ASSERT_EQ(s.apply(0), 0);
    const auto out = renderChannels(*s.runtime, 128, 8);
    const float expected[] = {10, 0, -2, 1, -1, 3, 7, 1.9952623f};
    for (std::size_t c = 0; c < 8; ++c)
        for (const float v : out[c])
            ASSERT_NEAR(v, expected[c], 1e-5) << "channel " << c;
}

TEST(Conformance, Sequencers)
{
    auto s = scenario("sequencers");
    ASSERT_EQ(s.apply(0), 0);
    const auto out = renderChannels(*s.runtime, 1024, 4);
    const float values[] = {1, 2, 3};
    for (std::size_t n = 0; n < 1024; ++n) {
        const std::size_t edges = n / 64;  // the trigger rises at every multiple of 64
        ASSERT_EQ(out[0][n], values[edges % 3]) << "seq at " << n;
        ASSERT_EQ(out[1][n], values[(edges + 1) % 3]) << "seq2 at " << n;
        // Example n = 130: edges = 2, so seq reads values[2] = 3, seq2 one step ahead reads
        // values[0] = 1, and sparseq has moved to 7.
        ASSERT_EQ(out[2][n], edges < 2 ? 5.0f : 7.0f) << "sparseq at " << n;
        ASSERT_EQ(out[3][n], n < 100 ? 0.0f : (n < 300 ? 1.0f : 2.0f)) << "sparseq2 at " << n;
    }
}

TEST(Conformance, EnvelopesAndFilters)
{
    auto s = scenario("envelopes-and-filters");
    ASSERT_EQ(s.apply(0), 0);
    const auto out = renderChannels(*s.runtime, 9600, 6);

    // response evaluates the bilinear-transformed prototype at x = j tan(pi f / fs) / g, with g
    // the prewarped 1000 Hz cutoff; at 1000 Hz x = j, so the lowpass gain is q.
    const double g = std::tan(std::numbers::pi * 1000.0 / sampleRate);
    auto response = [&](double f, double q, bool high) {
        const std::complex<double> x(0.0, std::tan(std::numbers::pi * f / sampleRate) / g);
        return std::abs((high ? x * x : 1.0) / (x * x + x / q + 1.0));
    };
    // Samples 4800 to 9600 are measured after 4800 samples of settling; that window holds 20, 100
    // and 600 whole cycles of 200, 1000 and 6000 Hz.
    EXPECT_NEAR(amplitudeAt(out[0], 200, sampleRate, 4800, 4800), response(200, 0.707, false), 3e-3) << "lowpass at 200 Hz";
    EXPECT_NEAR(amplitudeAt(out[1], 6000, sampleRate, 4800, 4800), response(6000, 0.707, false), 3e-3) << "lowpass at 6 kHz";
    EXPECT_NEAR(amplitudeAt(out[2], 200, sampleRate, 4800, 4800), response(200, 0.707, true), 3e-3) << "highpass at 200 Hz";
    EXPECT_NEAR(amplitudeAt(out[3], 1000, sampleRate, 4800, 4800), std::pow(10.0, 6.0 / 20.0), 0.02) << "peak of 6 dB at its centre";

    // a = exp(-1 / 48) is the one-pole coefficient of a 1 ms time constant; a unit step reaches 1
    // - a^(n + 1), about 0.0206 at n = 0.
    const double a = std::exp(-1.0 / (0.001 * sampleRate));
    for (std::size_t n = 0; n < 480; ++n)
        ASSERT_NEAR(out[4][n], 1.0 - std::pow(a, static_cast<double>(n + 1)), 1e-4) << "smooth at " << n;
    // env over train(100): 240 samples high, attack time constant 1 ms.
    EXPECT_NEAR(out[5][239], 1.0 - std::pow(a, 240.0), 1e-3);
    // train(100) has a 480-sample period, high for samples 0 to 239, so the envelope must fall
    // over samples 240 to 479.
    EXPECT_LT(out[5][479], out[5][240]) << "released while the train is low";
}

TEST(Conformance, DelaysAndTapFeedback)
{
    auto s = scenario("delays-and-taps");
    ASSERT_EQ(s.apply(0), 0);
    const auto out = renderChannels(*s.runtime, 1024, 3);
    // ms2samps(1) at 48 kHz is 48 samples. In the tap loop, sample 256 is the impulse fed back
    // twice, 0.5^2 = 0.25.
    for (std::size_t n = 0; n < 1024; ++n) {
        // ms2samps is computed in single precision, so the length is 48 within rounding.
        ASSERT_NEAR(out[0][n], n == 48 ? 1.0f : 0.0f, 1e-4) << "delay by ms2samps(1) at " << n;
        ASSERT_EQ(out[1][n], n == 10 ? 1.0f : 0.0f) << "sdelay 10 at " << n;
        // The tap loop repeats each block one block later at half the level.
        ASSERT_EQ(out[2][n], n % 128 == 0 ? std::pow(0.5f, static_cast<float>(n / 128)) : 0.0f) << "tap feedback at " << n;
    }
}

TEST(Conformance, SamplesTablesAndSampleSequencesWithLoadedResources)
{
    auto s = scenario("samples");
    ASSERT_EQ(s.apply(0), 0);
    const auto out = renderChannels(*s.runtime, 256, 7);
    // keep = exp(-1 / 480) is a 10 ms coefficient. The expectations imply the sample reads 1 to 64
    // and then silence, so value is n + 1 for n < 64 and 0 after.
    const double keep = std::exp(-1.0 / (0.01 * sampleRate));
    for (std::size_t n = 0; n < 256; ++n) {
        const double value = n < 64 ? static_cast<double>(n + 1) : 0.0;
        ASSERT_NEAR(out[0][n], (1.0 - std::pow(keep, static_cast<double>(n))) * value, 1e-4) << "sample at " << n;
        ASSERT_EQ(out[1][n], 32.5f) << "table at 0.5";
        ASSERT_EQ(out[2][n], 64.0f) << "mc.table, left";
        ASSERT_EQ(out[3][n], -64.0f) << "mc.table, right";
        // sampleseq reaches full level at n = 50, where 0.02 n = 1; in mc.sampleseq the right
        // channel is the negated left.
        ASSERT_NEAR(out[4][n], value * std::min(0.02 * static_cast<double>(n), 1.0), 1e-4) << "sampleseq at " << n;
        ASSERT_NEAR(out[5][n], value * static_cast<double>(n) / 384.0, 1e-4) << "mc.sampleseq, left, at " << n;
        ASSERT_NEAR(out[6][n], -value * static_cast<double>(n) / 384.0, 1e-4) << "mc.sampleseq, right, at " << n;
    }
}

TEST(Conformance, EventNodes)
{
    auto s = scenario("events");
    ASSERT_EQ(s.apply(0), 0);
    renderChannels(*s.runtime, 512, 4);
    // Each event type must arrive exactly once, and the map keeps that event's payload.
    std::map<std::string, js::Value> events;
    s.runtime->processQueuedEvents([&](const std::string& type, js::Value payload) {
        EXPECT_FALSE(events.contains(type)) << "one " << type << " event";
        events[type] = std::move(payload);
    });
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(js::serialize(events["meter"]), R"({"max": 1.0, "min": 0.0, "source": "level"})");
    EXPECT_EQ(js::serialize(events["snapshot"]), R"({"data": 448.0, "source": "edge"})") << "the last trigger edge";
    const js::Object& scope = events["scope"].getObject();
    EXPECT_EQ(scope.at("source"), js::Value("view"));
    // The scope payload is an array of channels; this graph gives it exactly one.
    ASSERT_EQ(scope.at("data").getArray().size(), 1u);
    const js::Float32Array first256 = ramp(256);
    EXPECT_EQ(scope.at("data").getArray()[0].getFloat32Array(), first256);
    const js::Object& capture = events["capture"].getObject();
    EXPECT_EQ(capture.at("source"), js::Value("take"));
    EXPECT_EQ(capture.at("data").getFloat32Array(), ramp(100)) << "recorded while the gate was open";
}

TEST(Conformance, AChangedKeyedPropertyRetunesWithoutRebuilding)
{
    auto s = scenario("changed-frequency");
    ASSERT_EQ(s.apply(0), 0);
    for (const std::size_t gap : fallingCrossingGaps(renderChannels(*s.runtime, 4800, 1)[0]))
        EXPECT_EQ(gap, 100u) << "480 Hz";
    // A property and a commit alone show that the node is retuned in place; 960 Hz halves the
    // period to 50 samples.
    ASSERT_EQ(s.batches[1].size(), 2u) << "only the property and a commit";
    ASSERT_EQ(s.apply(1), 0);
    const auto after = fallingCrossingGaps(renderChannels(*s.runtime, 4800, 1)[0]);
    ASSERT_FALSE(after.empty());
    for (std::size_t i = 1; i < after.size(); ++i)  // the first gap straddles the change
        EXPECT_EQ(after[i], 50u) << "960 Hz";
}

TEST(Conformance, ARemovedRootFadesOutOverTwentyMilliseconds)
{
    auto s = scenario("removed-root");
    ASSERT_EQ(s.apply(0), 0);
    const auto before = renderChannels(*s.runtime, 2048, 2);
    // 20 ms at 48 kHz is 960 samples, so halfway through the fade-in the 0.5 root reads 0.25.
    EXPECT_NEAR(before[0][479], 0.25f, 1e-3) << "fading in over 960 samples";
    EXPECT_EQ(before[0][2047], 0.5f);
    EXPECT_EQ(before[1][2047], 0.25f);

    ASSERT_EQ(s.apply(1), 0);
    const auto after = renderChannels(*s.runtime, 1024, 2);
    for (std::size_t n = 0; n < 1024; ++n) {
        ASSERT_EQ(after[0][n], 0.5f) << "the kept root is untouched, at " << n;
        // Root 1 falls linearly from 0.25 to 0 over 960 samples and then stays at 0; at n = 480 it
        // reads 0.125.
        ASSERT_NEAR(after[1][n], 0.25 * std::max(0.0, 1.0 - static_cast<double>(n) / 960.0), 1e-5) << "at " << n;
    }
}

TEST(Conformance, ATypeThisRuntimeLacksAnswersOne)
{
    auto s = scenario("missing-type");
    EXPECT_EQ(s.apply(0), ReturnCode::unknownNodeType);
}
