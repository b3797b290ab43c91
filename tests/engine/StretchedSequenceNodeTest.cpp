#include "SignalMeasures.h"
#include "elem/RenderHelpers.h"

#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>

#include <cmath>
#include <numbers>

using namespace elem;
using namespace elem::test;

namespace {

constexpr double sampleRate = 48000.0;
constexpr std::size_t fadeFrames = 384;      // 8 ms
constexpr std::size_t latencyFrames = 2880;  // input latency and L of the 120 ms processor block
// A power of two, so that positionPercentage x length is the read position to the frame.
constexpr std::size_t longBuffer = std::size_t {1} << 20;

js::Array notes(std::initializer_list<std::pair<double, double>> timeValue)
{
    js::Array seq;
    for (const auto& [time, value] : timeValue)
        seq.push_back(js::Object {{"time", time}, {"value", value}});
    return seq;
}

// A "kxsampleseqstretch" on a stereo buffer, rendered block by block under a transport the test moves.
struct StretchedPlayer {
    StretchedPlayer(const std::vector<Signal>& channels, const js::Value& seq, js::Object props = {}, double bpm = 120.0)
        : runtime(std::make_unique<Runtime>(sampleRate, 512)), length(channels[0].size())
    {
        korvex::registerSystemNodeTypes(*runtime);
        addResource(*runtime, "loop", channels);
        props["path"] = "loop";
        props["seq"] = seq;
        GraphBatch graph;
        node = graph.node("kxsampleseqstretch", props);
        graph.root({node, 0}, 0);
        graph.root({node, 1}, 1);
        graph.applyTo(*runtime);
        transport.bpm = bpm;
    }

    // Renders n frames as one block, then moves the transport on at the block's tempo.
    std::vector<Signal> block(std::size_t n = 512)
    {
        std::vector<Signal> out(2, Signal(n, 0.0f));
        float* pointers[] = {out[0].data(), out[1].data()};
        runtime->process(nullptr, 0, pointers, 2, n, &transport);
        transport.positionBeats += static_cast<double>(n) / sampleRate * (transport.bpm / 60.0);
        return out;
    }

    // Renders total frames in 512-frame blocks.
    std::vector<Signal> play(std::size_t total)
    {
        std::vector<Signal> out(2);
        for (std::size_t done = 0; done < total; done += 512) {
            const auto part = block(std::min<std::size_t>(512, total - done));
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), part[c].begin(), part[c].end());
        }
        return out;
    }

    // Tempo changes need a block to settle (the node starts at 120): run them while stopped.
    void settle()
    {
        transport.playing = false;
        play(2048);
        transport.playing = true;
        transport.positionBeats = 0.0;
    }

    void set(const char* key, js::Value value) { ASSERT_EQ(runtime->applyInstructions(js::Array {js::Value {js::Array {3, node, key, std::move(value)}}}), 0); }

    // The current voice's read position, from the last reported event.
    double readPosition()
    {
        const auto events = collectEvents(*runtime);
        if (events.empty())
            return -1.0;
        return js::parseJSON(events.back().second).getObject().at("positionPercentage").getNumber() * static_cast<double>(length);
    }

    std::unique_ptr<Runtime> runtime;
    std::size_t length;
    NodeId node = 0;
    korvex::TransportContext transport {120.0, 0.0, true};
};

// Frequency between two frames from the signal's rising zero crossings.
double frequency(const Signal& x, std::size_t from, std::size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            first = first < 0.0 ? at : first;
            last = at;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

}  // namespace

TEST(KxSampleSeqStretch, TheVoicesReadSampleTempoOverBlockTempoInputFramesPerOutputFrame)
{
    struct Case {
        double sampleBpm, bpm, perBlock;
    };
    const Case cases[] = {
        {120, 60, 256},
        {120, 100, 512.0 * 100 / 120},
        {0, 100, 512},  // no sample tempo: the block tempo is the reference, rate 1
        {0, 60, 512},
        {90, 150, 512.0 * 150 / 90},
    };
    for (const Case& c : cases) {
        StretchedPlayer player({Signal(longBuffer, 0.1f), Signal(longBuffer, 0.1f)}, notes({{0, 1}, {100, 0}}), {{"sampleBpm", c.sampleBpm}}, c.bpm);
        player.settle();
        player.play(4096);  // the note start and a few blocks of steady playback
        const double from = player.readPosition();
        double previous = from;
        constexpr int blocks = 300;
        for (int b = 0; b < blocks; ++b) {
            player.block();
            const double now = player.readPosition();
            const double step = now - previous;
            ASSERT_TRUE(step == std::floor(c.perBlock) || step == std::ceil(c.perBlock)) << c.sampleBpm << " / " << c.bpm << ": block " << b << " read " << step;
            previous = now;
        }
        EXPECT_LE(std::abs(previous - from - blocks * c.perBlock), 1.0) << c.sampleBpm << " / " << c.bpm << ": the carry keeps the total";
    }
}

TEST(KxSampleSeqStretch, ANoteStartingInsideTheSequenceReadsAheadByTheInputLatency)
{
    // Starting at beat 2 of a note at beat 0: 2 beats at the sample tempo of 120 are frame 48000, and
    // the voice reads inputLatency frames ahead, then the warm-up (L frames at rate 1) and the block.
    StretchedPlayer player({Signal(longBuffer, 0.1f), Signal(longBuffer, 0.1f)}, notes({{0, 1}, {100, 0}}));
    player.transport.positionBeats = 2.0;
    player.block();
    EXPECT_EQ(player.readPosition(), 48000.0 + latencyFrames + latencyFrames + 512);
}

TEST(KxSampleSeqStretch, ShiftMovesASineByOctavesAtUnchangedDuration)
{
    // One second of 440 Hz (60 cycles of 800 frames... at a whole number of cycles) then silence.
    const std::size_t toneFrames = 48000;
    Signal tone = sine(toneFrames, 440.0, sampleRate, 0.5);
    tone.resize(4 * toneFrames, 0.0f);
    for (const double shift : {12.0, -12.0, 0.0}) {
        StretchedPlayer player({tone, tone}, notes({{0, 1}, {100, 0}}), {{"shift", shift}});
        const auto out = player.play(3 * toneFrames);
        const double expected = 440.0 * std::exp2(shift / 12.0);
        EXPECT_NEAR(frequency(out[0], 4800, 43200), expected, expected * 0.005) << shift;
        EXPECT_NEAR(frequency(out[1], 4800, 43200), expected, expected * 0.005) << shift;
        // Sounding from frame 0 to frame 48000, within 10 ms at each end.
        EXPECT_GT(peak(out[0], 0, 480), 0.05f) << shift;
        EXPECT_GT(peak(out[0], toneFrames - 480, toneFrames), 0.25f) << shift;
        EXPECT_LT(peak(out[0], toneFrames + 480, toneFrames + 4800), 0.02f) << shift;
    }
}

TEST(KxSampleSeqStretch, AStretchedClickTrackKeepsItsOnsetsOnTheBeatGrid)
{
    // Clicks every beat of 120 BPM: a 1 ms burst of a 3 kHz tone, decaying.
    const std::size_t beat = 24000;
    Signal clicks(16 * beat, 0.0f);
    for (std::size_t k = 0; k < 16; ++k)
        for (std::size_t i = 0; i < 480; ++i)
            clicks[k * beat + i] = static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 96.0)
                                                      * std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(i) / sampleRate));
    for (const double bpm : {100.0, 150.0}) {
        StretchedPlayer player({clicks, clicks}, notes({{0, 1}, {100, 0}}), {{"sampleBpm", 120}}, bpm);
        player.settle();
        const double framesPerBeat = sampleRate * 60.0 / bpm;
        const auto out = player.play(static_cast<std::size_t>(12.5 * framesPerBeat));
        const auto found = onsets(out[0], 0.05f, 4800);
        ASSERT_EQ(found.size(), 13u) << bpm;
        for (std::size_t k = 0; k < found.size(); ++k)
            EXPECT_NEAR(static_cast<double>(found[k]), static_cast<double>(k) * framesPerBeat, 0.005 * sampleRate) << bpm << ": beat " << k;
    }
}

TEST(KxSampleSeqStretch, ATempoChangeFadesOutOverEightMillisecondsThenFollowsTheNewTempoFadingIn)
{
    const Signal tone = sine(longBuffer, 1000.0, sampleRate, 0.5);
    StretchedPlayer changed({tone, tone}, notes({{0, 1}, {100, 0}}), {{"sampleBpm", 120}});
    StretchedPlayer steady({tone, tone}, notes({{0, 1}, {100, 0}}), {{"sampleBpm", 120}});
    changed.play(20 * 512);
    steady.play(20 * 512);

    // The block where 100 BPM appears still plays at the old rate, fading out over 384 frames.
    changed.transport.bpm = 100.0;
    const auto fading = changed.block();
    const auto reference = steady.block();
    for (std::size_t i = 0; i < 512; ++i) {
        const float gain = i < fadeFrames ? 1.0f - static_cast<float>(i) / fadeFrames : 0.0f;
        ASSERT_NEAR(fading[0][i], reference[0][i] * gain, 1e-5f) << i;
        ASSERT_NEAR(fading[1][i], reference[1][i] * gain, 1e-5f) << i;
    }

    // The next block switches the rate (a re-sync starts the voice at the new position) and fades in.
    const auto rising = changed.block();
    for (std::size_t w = 0; w < fadeFrames; w += 48) {
        const float expected = 0.5f * static_cast<float>(w + 48) / fadeFrames;  // the ramp's end of each 1 ms window
        EXPECT_LE(peak(rising[0], w, w + 48), expected + 0.02f) << w;
        EXPECT_GE(peak(rising[0], w, w + 48), expected - 0.5f * 48.0f / fadeFrames - 0.02f) << w;
    }
    EXPECT_NEAR(peak(rising[0], fadeFrames, 512), 0.5f, 0.02f);
    double previous = changed.readPosition();
    for (int b = 0; b < 20; ++b) {
        changed.block();
        const double step = changed.readPosition() - previous;
        ASSERT_TRUE(step == 426.0 || step == 427.0) << b << ": " << step;
        previous += step;
    }
}

TEST(KxSampleSeqStretch, ATempoThatComesBackBeforeTheSwitchFadesBackInAtTheOldRate)
{
    const Signal tone = sine(longBuffer, 1000.0, sampleRate, 0.5);
    StretchedPlayer changed({tone, tone}, notes({{0, 1}, {100, 0}}), {{"sampleBpm", 120}});
    StretchedPlayer steady({tone, tone}, notes({{0, 1}, {100, 0}}), {{"sampleBpm", 120}});
    changed.play(20 * 512);
    steady.play(20 * 512);

    // One block at 100 BPM, with the transport moving on as if it were 120 (a host that only
    // reported a stray tempo): the change is dropped and the same audio fades back in.
    changed.transport.bpm = 100.0;
    changed.block();
    changed.transport.positionBeats = steady.transport.positionBeats + 512.0 / 24000.0;
    steady.block();
    changed.transport.bpm = 120.0;
    const auto back = changed.block();
    const auto reference = steady.block();
    for (std::size_t i = 0; i < 512; ++i) {
        const float gain = i < fadeFrames ? static_cast<float>(i) / fadeFrames : 1.0f;
        ASSERT_NEAR(back[0][i], reference[0][i] * gain, 1e-5f) << i;
    }
    const double from = changed.readPosition();
    changed.block();
    EXPECT_EQ(changed.readPosition() - from, 512.0) << "still at the rate of 120";

    // A real host moves on at 100 for that block: the voice then re-syncs, and plays again.
    StretchedPlayer host({tone, tone}, notes({{0, 1}, {100, 0}}), {{"sampleBpm", 120}});
    host.play(20 * 512);
    host.transport.bpm = 100.0;
    host.block();
    host.transport.bpm = 120.0;
    host.block();
    const auto after = host.block();
    EXPECT_NEAR(peak(after[0], 0, 512), 0.5f, 0.02f);
}

TEST(KxSampleSeqStretch, ANoteOnDuringANoteCutsTheOldVoiceAndFadesTheFlushedTailOut)
{
    // 250 ms of silence, then a sine: a note re-started at frame 0 is silent for a while, so what
    // follows its start is the old note's tail alone.
    const std::size_t gap = 12000;
    Signal source = sine(longBuffer, 500.0, sampleRate, 0.5);
    std::fill_n(source.begin(), gap, 0.0f);
    StretchedPlayer twice({source, source}, notes({{0, 1}, {1, 1}, {100, 0}}));
    StretchedPlayer once({source, source}, notes({{0, 1}, {100, 0}}));
    const auto out = twice.play(24000 + 2048)[0];
    const auto reference = once.play(24000 + 2048)[0];

    // Up to beat 1 (frame 24000) both play the first note.
    for (std::size_t i = 20000; i < 24000; ++i)
        ASSERT_EQ(out[i], reference[i]) << i;
    // From there the flushed tail continues the old note, fading out over 8 ms ...
    for (std::size_t w = 0; w < fadeFrames; w += 48) {
        const float gain = 1.0f - static_cast<float>(w) / fadeFrames;
        EXPECT_LE(peak(out, 24000 + w, 24000 + w + 48), 0.5f * gain + 0.03f) << w;
        EXPECT_GE(peak(out, 24000 + w, 24000 + w + 48), 0.5f * (gain - 48.0f / fadeFrames) - 0.05f) << w;
    }
    EXPECT_NEAR(out[24000], reference[24000], 0.02f) << "no jump where the tail takes over";
    // ... and then nothing sounds until the new note reaches its sine: the old voice was cut.
    EXPECT_LT(peak(out, 24000 + fadeFrames, 24000 + 2048), 1e-3f);
}

TEST(KxSampleSeqStretch, ANoteRestartedInItsMiddleFadesInWhereItBecomesAudible)
{
    // A 500 Hz sine (a period of 96 frames) whose steepest step is 0.5 x 2 pi x 500 / 48000.
    const Signal tone = sine(longBuffer, 500.0, sampleRate, 0.5);
    const float steepest = 0.5f * 2.0f * std::numbers::pi_v<float> * 500.0f / 48000.0f;
    auto largestStep = [](const Signal& x, std::size_t from, std::size_t to) {
        float step = 0.0f;
        for (std::size_t i = from + 1; i < to; ++i)
            step = std::max(step, std::abs(x[i] - x[i - 1]));
        return step;
    };

    // A host jump of 1200 frames (12.5 periods) while the note sounds: the new voice is in antiphase
    // with the tail, the worst case for a cut.
    StretchedPlayer jumped({tone, tone}, notes({{0, 1}, {100, 0}}));
    auto out = jumped.play(20 * 512)[0];
    jumped.transport.positionBeats += 0.05;
    const auto after = jumped.play(4096)[0];
    out.insert(out.end(), after.begin(), after.end());
    EXPECT_LE(largestStep(out, 20 * 512 - 1024, out.size()), steepest * 1.05f);
    EXPECT_NEAR(peak(out, 20 * 512 + 2048, out.size()), 0.5f, 0.01f);

    // The transport starting at beat 2 after a stop long enough for the processor to fall silent:
    // an 8 ms fade from silence.
    StretchedPlayer restarted({tone, tone}, notes({{0, 1}, {100, 0}}));
    restarted.play(10 * 512);
    restarted.transport.playing = false;
    restarted.play(20 * 512);
    restarted.transport.playing = true;
    restarted.transport.positionBeats = 2.0;
    const auto start = restarted.play(2048)[0];
    for (std::size_t w = 0; w < fadeFrames; w += 96) {  // one period a window: its peak is the envelope there
        EXPECT_LE(peak(start, w, w + 96), 0.5f * static_cast<float>(w + 96) / fadeFrames + 0.01f) << w;
        EXPECT_GE(peak(start, w, w + 96), 0.5f * static_cast<float>(w) / fadeFrames) << w;
    }
    EXPECT_NEAR(peak(start, fadeFrames, start.size()), 0.5f, 0.01f);
    EXPECT_LE(largestStep(start, 0, start.size()), steepest * 1.05f);
}

TEST(KxSampleSeqStretch, ANoteOffStopsTheVoiceAtOnceAndTheProcessorRingsOutItsLatency)
{
    StretchedPlayer player({sine(longBuffer, 500.0, sampleRate, 0.5), sine(longBuffer, 500.0, sampleRate, 0.5)}, notes({{0, 1}, {1, 0}}));
    const auto out = player.play(24000 + 8192)[0];
    EXPECT_NEAR(peak(out, 23000, 24000), 0.5f, 0.02f);
    EXPECT_GT(peak(out, 24000, 24000 + 480), 0.2f) << "what the processor held still sounds";
    EXPECT_LT(peak(out, 24000 + 2 * latencyFrames, 24000 + 8192), 1e-4f) << "and is gone after its latency";
}

TEST(KxSampleSeqStretch, PropertiesOfTheStretchingTypeAnswerCodes)
{
    StretchedPlayer player({Signal(100, 0.0f), Signal(100, 0.0f)}, notes({{0, 1}}));
    auto set = [&](const char* key, js::Value value) { return player.runtime->applyInstructions(js::Array {js::Value {js::Array {3, player.node, key, std::move(value)}}}); };
    EXPECT_EQ(set("shift", "up"), ReturnCode::invalidPropertyType);
    EXPECT_EQ(set("sampleBpm", js::Array {}), ReturnCode::invalidPropertyType);
    EXPECT_EQ(set("shift", -40), ReturnCode::ok) << "no range check";
    EXPECT_EQ(set("sampleBpm", -1), ReturnCode::ok);
    EXPECT_EQ(set("seq", js::Array {}), ReturnCode::invalidPropertyValue);
}

TEST(KxSampleSeqStretch, ExtremeSampleTemposAndShiftsRenderFiniteAudio)
{
    // Neither property has a range: any number must leave the output finite.
    const js::Object cases[] = {{{"sampleBpm", 1e-300}}, {{"sampleBpm", 1e300}}, {{"shift", 1000}}, {{"shift", -1000}}, {{"sampleBpm", 0.5}}};
    for (const js::Object& props : cases) {
        StretchedPlayer player({noise(100000, 1), noise(100000, 2)}, notes({{0, 1}, {0.3, 1}, {100, 0}}), props);
        const auto out = player.play(9216);  // past the second note start at frame 7200
        for (const Signal& channel : out)
            for (const float v : channel)
                ASSERT_TRUE(std::isfinite(v)) << js::serialize(js::Value(props));
    }
}
