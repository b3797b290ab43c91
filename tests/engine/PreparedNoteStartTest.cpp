// Note starts of "kxsampleseqstretch" prepared over the blocks before the note, against the same node
// starting every note in the block where it falls ("kxsampleseqstretch.oneblock" below): the same
// audio, and never a block that carries a whole start.
//
// The work a block does is counted as the forward FFTs it runs (two per analysis frame of a stereo
// processor), as the FFT counts them: a count, unlike a time, does not depend on what else the machine
// runs.

#include "SignalMeasures.h"
#include "elem/RenderHelpers.h"

#include <engine/StereoSampleSeqNode.h>
#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>
#include <stretch/RealFft.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

using namespace elem;
using namespace elem::test;

namespace {

constexpr double sampleRate = 48000.0;
constexpr long transformsPerFrame = 2;  // one per channel
// Float rounding: the prepared start runs the same operations on the same numbers as the one-block
// start, so the two agree to the last bit; this leaves room only for a sign of zero.
constexpr float tolerance = 1e-6f;

js::Array notes(std::initializer_list<std::pair<double, double>> timeValue)
{
    js::Array seq;
    for (const auto& [time, value] : timeValue)
        seq.push_back(js::Object {{"time", time}, {"value", value}});
    return seq;
}

// One node of `type` on a stereo buffer, rendered in blocks of `blockSize` under a transport the test
// moves; counts the analysis frames of every block.
struct Player {
    Player(const char* type, std::size_t blockSize, const std::vector<Signal>& channels, const js::Value& seq, js::Object props, double bpm)
        : runtime(std::make_unique<Runtime>(sampleRate, static_cast<int>(blockSize))), blockSize(blockSize)
    {
        korvex::registerSystemNodeTypes(*runtime);
        runtime->registerNodeType("kxsampleseqstretch.oneblock", [](NodeId id, double rate, int size) {
            auto node = std::make_shared<korvex::StereoSampleSeqNode<float, true>>(id, rate, size);
            node->setPreparesAhead(false);
            return node;
        });
        addResource(*runtime, "loop", channels);
        props["path"] = "loop";
        props["seq"] = seq;
        GraphBatch graph;
        node = graph.node(type, props);
        graph.root({node, 0}, 0);
        graph.root({node, 1}, 1);
        graph.applyTo(*runtime);
        // The node starts at 120 BPM: let a different tempo settle while stopped (where a host keeps
        // its position).
        transport = {bpm, 0.0, false};
        play(8192);
        transport = {bpm, 0.0, true};
        mostFrames = 0;
        out = std::vector<Signal>(2);  // what the test plays from here
    }

    // Renders total frames in blocks; appends them to `out`.
    void play(std::size_t total)
    {
        Signal left(blockSize), right(blockSize);
        float* pointers[] = {left.data(), right.data()};
        for (std::size_t done = 0; done < total; done += blockSize) {
            const std::size_t n = std::min(blockSize, total - done);
            const long before = korvex::stretch::RealFft::forwardTransforms();
            runtime->process(nullptr, 0, pointers, 2, n, &transport);
            mostFrames = std::max(mostFrames, (korvex::stretch::RealFft::forwardTransforms() - before) / transformsPerFrame);
            if (transport.playing)
                transport.positionBeats += static_cast<double>(n) / sampleRate * (transport.bpm / 60.0);
            out[0].insert(out[0].end(), left.begin(), left.begin() + static_cast<long>(n));
            out[1].insert(out[1].end(), right.begin(), right.begin() + static_cast<long>(n));
        }
    }

    std::unique_ptr<Runtime> runtime;
    std::size_t blockSize;
    NodeId node = 0;
    korvex::TransportContext transport {120.0, 0.0, true};
    std::vector<Signal> out = std::vector<Signal>(2);
    long mostFrames = 0;  // analysis frames of the costliest block
};

// The largest difference between two renders, and where.
struct Difference {
    float largest = 0.0f;
    std::size_t at = 0;
};

Difference compare(const std::vector<Signal>& a, const std::vector<Signal>& b)
{
    Difference d;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i)
            if (const float e = std::abs(a[c][i] - b[c][i]); e > d.largest || std::isnan(e))
                d = {std::isnan(e) ? INFINITY : e, i};
    return d;
}

// A click every beat of 120 BPM (a 1 ms burst of 3 kHz, decaying) over quiet noise, so that the
// processor has something to do between the clicks.
Signal clickTrack(std::size_t beats, std::uint32_t seed)
{
    const std::size_t beat = 24000;
    Signal x = noise(beats * beat, seed);
    for (float& v : x)
        v *= 0.001f;
    for (std::size_t k = 0; k < beats; ++k)
        for (std::size_t i = 0; i < 480; ++i)
            x[k * beat + i] += static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 96.0)
                                                  * std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(i) / sampleRate));
    return x;
}

constexpr std::size_t blockSizes[] = {32, 128, 512};

}  // namespace

TEST(KxSampleSeqStretchPreparedStarts, MatchTheOneBlockStartAndNeverRunMoreThanTwoFramesInABlock)
{
    // Note-ons on beats and between them (inside blocks), each cutting the one before, with a note-off
    // and a note-on after it; at a slower and a faster block tempo than the sample's, with and without
    // a shift.
    struct Case {
        const char* name;
        double sampleBpm, bpm, shift;
    };
    const Case cases[] = {
        {"120 -> 100", 120, 100, 0},
        {"90 -> 150, shift +7", 90, 150, 7},
        {"120 -> 120, shift -5", 120, 120, -5},
    };
    const auto seq = notes({{0, 1}, {1, 1}, {2.013, 1}, {3, 1}, {3.61, 0}, {4.25, 1}, {5, 1}, {6.5, 1}, {100, 0}});
    const std::vector<Signal> source {clickTrack(24, 1), clickTrack(24, 2)};
    for (const std::size_t blockSize : blockSizes)
        for (const Case& c : cases) {
            const js::Object props {{"sampleBpm", c.sampleBpm}, {"shift", c.shift}};
            Player prepared("kxsampleseqstretch", blockSize, source, seq, props, c.bpm);
            Player oneBlock("kxsampleseqstretch.oneblock", blockSize, source, seq, props, c.bpm);
            const auto total = static_cast<std::size_t>(7.5 * sampleRate * 60.0 / c.bpm);
            prepared.play(total);
            oneBlock.play(total);
            const Difference d = compare(prepared.out, oneBlock.out);
            EXPECT_LE(d.largest, tolerance) << c.name << " in blocks of " << blockSize << ": first at frame " << d.at;
            // A start on its own is five frames of work, and a block may already hold the playing
            // processor's; spread out, one more frame at most.
            EXPECT_GE(oneBlock.mostFrames, 5) << c.name << " in blocks of " << blockSize;
            EXPECT_LE(prepared.mostFrames, 2) << c.name << " in blocks of " << blockSize;
        }
}

TEST(KxSampleSeqStretchPreparedStarts, EveryOnsetLandsOnItsGridFrame)
{
    // Four-beat loops of the click track restarted on every bar and in the middle of one, at 100 BPM:
    // each click comes where the beat grid puts it, counted from its note.
    const std::vector<Signal> source {clickTrack(8, 3), clickTrack(8, 3)};
    const auto seq = notes({{0, 1}, {4, 1}, {6, 1}, {8, 1}, {100, 0}});
    const double framesPerBeat = sampleRate * 60.0 / 100.0;
    std::vector<double> expected;
    for (const double beat : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0})
        expected.push_back(beat * framesPerBeat);
    for (const std::size_t blockSize : blockSizes) {
        Player player("kxsampleseqstretch", blockSize, source, seq, {{"sampleBpm", 120}}, 100.0);
        player.play(static_cast<std::size_t>(10.5 * framesPerBeat));
        const auto found = onsets(player.out[0], 0.05f, 4800);
        ASSERT_EQ(found.size(), expected.size()) << "blocks of " << blockSize;
        for (std::size_t k = 0; k < found.size(); ++k)
            EXPECT_NEAR(static_cast<double>(found[k]), expected[k], 0.005 * sampleRate) << "blocks of " << blockSize << ": beat " << k;
    }
}

TEST(KxSampleSeqStretchPreparedStarts, UnforeseenStartsSoundAtTheirFrameWithoutABlockCarryingTheirWork)
{
    // Starts that no sequence and transport could announce: a seek into a note, a loop jump back to
    // the bar, and the transport starting inside a note. Each sounds from its own frame (the buffer
    // read directly from the note's position, for the blocks its processor takes to prepare), and
    // every click of the note comes where the grid from the jump puts it.
    struct Case {
        const char* name;
        double from;        // where the transport plays first
        double jumpAfter;   // beats played before the jump
        double to;          // where the jump lands
    };
    const Case cases[] = {
        {"seek into a note", 0.0, 1.3, 2.62},
        {"loop back to the bar", 0.0, 3.9, 0.0},
        {"transport started inside a note", 1.37, 0.0, 1.37},
    };
    const std::vector<Signal> source {clickTrack(16, 4), clickTrack(16, 5)};
    const auto seq = notes({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {100, 0}});
    const double framesPerBeat = sampleRate * 60.0 / 100.0;
    const auto after = static_cast<std::size_t>(2.5 * framesPerBeat);
    for (const std::size_t blockSize : blockSizes)
        for (const Case& c : cases) {
            Player prepared("kxsampleseqstretch", blockSize, source, seq, {{"sampleBpm", 120}}, 100.0);
            Player oneBlock("kxsampleseqstretch.oneblock", blockSize, source, seq, {{"sampleBpm", 120}}, 100.0);
            for (Player* player : {&prepared, &oneBlock}) {
                player->transport.positionBeats = c.from;
                player->play(static_cast<std::size_t>(c.jumpAfter * framesPerBeat) / blockSize * blockSize);
                player->transport.positionBeats = c.to;
                player->play(after);
            }
            const std::string what = std::string(c.name) + " in blocks of " + std::to_string(blockSize);
            EXPECT_GE(oneBlock.mostFrames, 5) << what << ": all at once, the start is five frames of work";
            EXPECT_LE(prepared.mostFrames, 2) << what;

            // The clicks from the jump on: the first where the jump's position puts it (the one it
            // lands on sounds at once), the others a beat apart, both as the one-block start has them.
            const auto jumpFrame = static_cast<long>(prepared.out[0].size() - after);
            const double first = (std::ceil(c.to - 1e-9) - c.to) * framesPerBeat;
            for (const Player* player : {&prepared, &oneBlock}) {
                const auto found = onsets(Signal(player->out[0].begin() + jumpFrame, player->out[0].end()), 0.05f, 4800);
                ASSERT_EQ(found.size(), static_cast<std::size_t>(std::floor((after - first) / framesPerBeat)) + 1) << what;
                for (std::size_t k = 0; k < found.size(); ++k)
                    EXPECT_NEAR(static_cast<double>(found[k]), first + static_cast<double>(k) * framesPerBeat, 0.005 * sampleRate)
                        << what << ": click " << k << (player == &prepared ? "" : " of the one-block start");
            }
        }
}

TEST(KxSampleSeqStretchPreparedStarts, ANoteThatEndsWhileItsStartIsBridgedFallsSilentAfterItsFade)
{
    // A seek lands 576 frames (0.02 beat at 100 BPM) before the note's end, or the transport stops a
    // block after it: either way inside the bridge of 512-frame blocks. The bridge fades out over 8 ms
    // and the processor, cut at the seek, brings nothing of either note back.
    struct Case {
        const char* name;
        std::size_t stopAfter;  // frames after the seek where the transport stops; 0: it plays on
    };
    const Case cases[] = {{"note-off", 0}, {"transport stop", 512}};
    const Signal tone = sine(1 << 20, 500.0, sampleRate, 0.5);
    for (const Case& c : cases) {
        Player player("kxsampleseqstretch", 512, {tone, tone}, notes({{0, 1}, {2, 0}}), {{"sampleBpm", 120}}, 100.0);
        player.play(20 * 512);
        player.transport.positionBeats = 1.98;
        const std::size_t seek = player.out[0].size();
        if (c.stopAfter > 0) {
            player.play(c.stopAfter);
            player.transport.playing = false;
        }
        player.play(8192 - c.stopAfter);
        const std::size_t end = seek + (c.stopAfter > 0 ? c.stopAfter : 576);
        EXPECT_GT(peak(player.out[0], seek + 384, end), 0.4f) << c.name << ": the bridged note sounds from the seek";
        EXPECT_LT(peak(player.out[0], end + 400, player.out[0].size()), 1e-3f) << c.name;
    }
}
