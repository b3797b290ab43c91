/*
 * Tests of the "kxsampleseq" node type, which plays a stereo buffer following a sequence of timed
 * note events and the host transport. SequencePlayer builds a 48 kHz runtime, a resource "loop",
 * and the node with its path and seq, with outputs 0 and 1 as roots 0 and 1. It renders by calling
 * Runtime::process with a TransportContext, then moves the transport on by the block's length, so
 * each block sees the beat it starts on. Tests check note starts and fades, the buffer offset
 * taken from the transport, re-sync after jumps, wrapping, reported events, property codes and
 * block-split invariance.
 */
#include "elem/RenderHelpers.h"

#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>

#include <cmath>
#include <stdexcept>
#include <variant>

using namespace elem;
using namespace elem::test;

namespace {

constexpr double sampleRate = 48000.0;
// 48000 x 60 / 120 = 24000 frames per beat.
constexpr double framesPerBeat = 24000.0;  // 120 BPM at 48 kHz

// A "kxsampleseq" on a stereo buffer, rendered block by block under a transport that the test moves.
struct SequencePlayer {
    SequencePlayer(const std::vector<Signal>& channels, const js::Value& seq, int blockSize = 512)
        : runtime(std::make_unique<Runtime>(sampleRate, blockSize))
    {
        korvex::registerSystemNodeTypes(*runtime);
        addResource(*runtime, "loop", channels);
        GraphBatch graph;
        node = graph.node("kxsampleseq", {{"path", "loop"}, {"seq", seq}});
        // The node's output 0 feeds root 0 (left) and output 1 feeds root 1 (right).
        graph.root({node, 0}, 0);
        graph.root({node, 1}, 1);
        graph.applyTo(*runtime);
    }

    // Renders n frames as one block at the transport's position, then advances it like the processor.
    std::vector<Signal> block(std::size_t n)
    {
        std::vector<Signal> out(2, Signal(n, 0.0f));
        float* pointers[] = {out[0].data(), out[1].data()};
        // No input channels are passed; the node reads its timing from the transport pointer.
        runtime->process(nullptr, 0, pointers, 2, n, &transport);
        // The move happens after process, so the block renders at its start beat; 512 frames at
        // 120 BPM add 512 / 24000, about 0.0213 beats.
        transport.positionBeats += static_cast<double>(n) / sampleRate * (transport.bpm / 60.0);
        return out;
    }

    // Renders total frames in blocks of the given sizes (the last repeats), channel by channel.
    std::vector<Signal> play(std::size_t total, const Splits& sizes = {512})
    {
        std::vector<Signal> out(2);
        for (std::size_t b = 0, done = 0; done < total; ++b) {
            // Sizes past the end of the list reuse its last entry, and the last block is cut to
            // what is left: sizes {512} for 1000 frames gives 512 then 488.
            const std::size_t n = std::min(sizes[std::min(b, sizes.size() - 1)], total - done);
            const auto part = block(n);
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), part[c].begin(), part[c].end());
            done += n;
        }
        return out;
    }

    std::string lastEvent()
    {
        const auto events = collectEvents(*runtime);
        // Gives an empty string when no events were reported.
        return events.empty() ? std::string() : events.back().second;
    }

    std::unique_ptr<Runtime> runtime;
    NodeId node = 0;
    korvex::TransportContext transport {120.0, 0.0, true};
};

// Builds the seq array of {time, value} objects; in these tests value 1 starts a note and 0 stops
// it.
js::Array notes(std::initializer_list<std::pair<double, double>> timeValue)
{
    js::Array seq;
    for (const auto& [time, value] : timeValue)
        seq.push_back(js::Object {{"time", time}, {"value", value}});
    return seq;
}

std::vector<Signal> constantStereo(std::size_t n) { return {constantSignal(n, 1.0f), constantSignal(n, 0.5f)}; }

std::size_t firstNonZero(const Signal& s, std::size_t from = 0)
{
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] != 0.0f)
            return i;
    // Returns the signal's size when no non-zero frame follows from.
    return s.size();
}

}  // namespace

TEST(KxSampleSeq, ANoteStartsOnItsBeatAndStopsWithAnEightMillisecondFade)
{
    // Left is 1.0 and right 0.5, so each channel's gain can be read directly.
    SequencePlayer player(constantStereo(200000), notes({{0, 1}, {4, 0}}));
    const auto out = player.play(96000 + 2000);
    // Starts at frame 0 with an 8 ms (384-frame) fade-in, in both channels.
    EXPECT_EQ(out[0][0], 0.0f);
    // Halfway through the 384-frame fade, both fades are at 0.5, giving 0.5 x 0.5 = 0.25.
    EXPECT_NEAR(out[0][192], 0.25f, 1e-3) << "voice and node fades multiply";
    EXPECT_EQ(out[0][1000], 1.0f);
    EXPECT_EQ(out[1][1000], 0.5f);
    // Beat 4 is frame 96000: the fade-out starts there and is over 384 frames later.
    EXPECT_EQ(out[0][95999], 1.0f);
    // Halfway through the fade-out the gain is 0.5.
    EXPECT_NEAR(out[0][96000 + 192], 0.5f, 1e-3);
    EXPECT_EQ(out[0][96000 + 384], 0.0f);
    EXPECT_EQ(out[0][97999], 0.0f);
}

TEST(KxSampleSeq, StartingInsideANoteStartsTheBufferAtTheMatchingOffset)
{
    // Ramp buffers hold their frame index, so the output shows which buffer frame is read.
    SequencePlayer player({ramp(200000), ramp(200000)}, notes({{0, 1}, {4, 0}}));
    player.transport.positionBeats = 2.0;
    const auto out = player.play(2000);
    // Beat 2 at the reference tempo of 120 is frame 48000 of the buffer; the fades are over by 1000.
    EXPECT_EQ(out[0][1000], 49000.0f);
}

TEST(KxSampleSeq, AnEventInsideABlockSplitsItAtTheExactFrame)
{
    // The note starts at beat 0.01 (frame 240) and stops at beat 0.02: both inside the first block.
    SequencePlayer player(constantStereo(10000), notes({{0.01, 1}, {0.02 + 1e-9, 0}, {0.04, 1}}), 1024);
    const auto out = player.play(1024, {1024});
    // The note starts at frame 240 with gain 0, so frame 241 is the first non-zero one.
    EXPECT_EQ(firstNonZero(out[0]), 241u) << "silent until frame ceil(0.01 x 24000) = 240, which starts at gain 0";
    // The note-off at ceil((0.02 + 1e-9) x 24000) = 481 turns the rising gain around there.
    EXPECT_GT(out[0][481], out[0][480]);
    EXPECT_LT(out[0][482], out[0][481]);
    EXPECT_EQ(out[0][900], 0.0f) << "faded out";
    EXPECT_EQ(firstNonZero(out[0], 900), 961u) << "a third event in the same block is split exactly too";
}

TEST(KxSampleSeq, ATransportJumpOfSixteenFramesResyncsButFifteenDoesNot)
{
    for (const int jump : {15, 16}) {
        SequencePlayer player({ramp(200000), ramp(200000)}, notes({{0, 1}, {8, 0}}));
        player.play(5120);  // playing in step
        // Moves the host on by jump frames in beats: 16 / 24000 for the larger case.
        player.transport.positionBeats += jump / framesPerBeat;  // the host's position moves on
        const auto out = player.play(2048);
        // In step, the buffer continues from frame 5120; a re-sync starts a new voice at the host position.
        const float expected = jump == 16 ? 5120.0f + jump + 1500.0f : 5120.0f + 1500.0f;
        EXPECT_EQ(out[0][1500], expected) << jump;
        EXPECT_EQ(out[1][1500], expected) << jump;
    }
}

TEST(KxSampleSeq, PositionsWrapEvery128Beats)
{
    // Beat 130 lies past the 128-beat wrap, so it maps to beat 2.
    SequencePlayer player({ramp(100000), ramp(100000)}, notes({{2, 1}, {6, 0}}));
    player.transport.positionBeats = 130.0;
    const auto out = player.play(2048);
    EXPECT_EQ(out[0][1500], 1500.0f) << "beat 130 plays the note of beat 2 from its start";
    const js::Value event = js::parseJSON(player.lastEvent());
    // In 512-frame blocks the last block starts at frame 1536, which is 1536 / 24000 = 0.064 beats
    // past 130; wrapped, that is 2.064.
    EXPECT_NEAR(event.getObject().at("positionBeats").getNumber(), 2.064, 1e-9) << "the last block started at beat 130.064";
    // After 2048 frames read from the note's start, the reported position is 2048 / 100000 of the
    // buffer.
    EXPECT_FLOAT_EQ(static_cast<float>(event.getObject().at("positionPercentage").getNumber()), 2048.0f / 100000.0f);
    EXPECT_EQ(event.getObject().at("source").getString(), "loop");
}

TEST(KxSampleSeq, AStoppedTransportStartsNothingAndReportsBeatZero)
{
    SequencePlayer player(constantStereo(100000), notes({{0, 1}, {4, 0}}));
    // The transport is stopped, and its position is moved off beat 0 to show that the report
    // ignores it.
    player.transport.playing = false;
    player.transport.positionBeats = 1.0;
    const auto out = player.play(4096);
    EXPECT_EQ(out[0], Signal(4096, 0.0f));
    EXPECT_NE(player.lastEvent().find(R"("positionBeats": 0.0)"), std::string::npos) << player.lastEvent();
}

TEST(KxSampleSeq, PositionPercentageKeepsGrowingPastTheEndOfTheBuffer)
{
    SequencePlayer player(constantStereo(1000), notes({{0, 1}, {4, 0}}));
    // 2000 frames of a 1000-frame buffer give 2.0 rather than a value clamped to 1.
    player.play(2000);
    EXPECT_NE(player.lastEvent().find(R"("positionPercentage": 2.0)"), std::string::npos) << player.lastEvent();
}

TEST(KxSampleSeq, SequencePropertiesAnswerCodesOrRaise)
{
    SequencePlayer player(constantStereo(100), notes({{0, 1}}));
    auto set = [&](js::Value seq) { return player.runtime->applyInstructions(js::Array {js::Value {js::Array {3, player.node, "seq", std::move(seq)}}}); };
    // An empty sequence and a non-array sequence are rejected with different codes.
    EXPECT_EQ(set(js::Array {}), ReturnCode::invalidPropertyValue);
    EXPECT_EQ(set(5), ReturnCode::invalidPropertyType);
    EXPECT_EQ(set(notes({{1, 1}, {1, 0}})), ReturnCode::ok) << "the first event at a time wins";
    try {
        set(js::Array {js::Object {{"time", 0}}});
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    // A string value and a non-object element both throw bad_variant_access.
    EXPECT_THROW(set(js::Array {js::Object {{"time", 0}, {"value", "1"}}}), std::bad_variant_access);
    EXPECT_THROW(set(js::Array {3}), std::bad_variant_access);
    // An unknown resource path is rejected with invalidPropertyValue.
    EXPECT_EQ(player.runtime->applyInstructions(js::Array {js::Value {js::Array {3, player.node, "path", "nope"}}}), ReturnCode::invalidPropertyValue);
    EXPECT_EQ(player.runtime->applyInstructions(js::Array {js::Value {js::Array {3, player.node, "sampleBpm", "x"}}}), ReturnCode::ok)
        << "only the stretching type reads sampleBpm";
}

TEST(KxSampleSeq, RenderingIsTheSameInEveryBlockSplitWhileTheTransportRuns)
{
    const auto seq = notes({{0.25, 1}, {0.5, 0}, {0.5 + 1.0 / 3.0, 1}, {1.7, 0}, {1.75, 1}, {1.76, 0}});
    // The reference is rendered as one 48000-frame block from a runtime built with that block
    // size.
    SequencePlayer whole({noise(60000, 3), noise(60000, 4)}, seq, 48000);
    const auto reference = whole.play(48000, {48000});
    for (const std::uint32_t seed : {1u, 2u}) {
        SequencePlayer split({noise(60000, 3), noise(60000, 4)}, seq);
        // Same buffers and sequence, rendered in random block sizes of up to 512 frames drawn from
        // each seed.
        const auto out = split.play(48000, randomSplits(48000, 512, seed));
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 48000; ++i)
                if (out[c][i] != reference[c][i]) {
                    ADD_FAILURE() << "seed " << seed << " channel " << c << " differs first at " << i;
                    // Only the first differing frame of each channel is reported.
                    break;
                }
    }
}
