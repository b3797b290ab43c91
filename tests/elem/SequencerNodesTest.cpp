#include "RenderHelpers.h"

using namespace elem;
using namespace elem::test;

namespace {

// 0, 1, 0, 1, ...: a rising edge on every odd sample.
Signal alternating(std::size_t n) { return pulses(n, 2, 1, 1); }

js::Object tick(double t, double value) { return js::Object {{"tickTime", t}, {"value", value}}; }
js::Object at(double t, double value) { return js::Object {{"time", t}, {"value", value}}; }

}  // namespace

TEST(SequencerNodes, SeqStepsOnRisingEdgesWithLoopAndHold)
{
    const struct {
        const char* name;
        js::Object props;
        Signal expected;
    } cases[] = {
        {"loop", {{"seq", js::Array {10, 20, 30}}}, {0, 10, 0, 20, 0, 30, 0, 10}},
        {"no loop", {{"seq", js::Array {10, 20, 30}}, {"loop", false}}, {0, 10, 0, 20, 0, 0, 0, 0}},
        {"no loop, hold", {{"seq", js::Array {10, 20, 30}}, {"loop", false}, {"hold", true}}, {0, 10, 10, 20, 20, 30, 30, 30}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renderNode("seq", c.props, {alternating(8)}), c.expected) << c.name;

    // Without hold the value is scaled by the trigger: it sounds only while the pulse is high.
    EXPECT_EQ(renderNode("seq", {{"seq", js::Array {10, 20}}}, {{0, 0.5f, 0.5f, 0, 1}}), (Signal {0, 5, 5, 0, 20}));
}

TEST(SequencerNodes, SeqResetMakesTheNextStepReadTheOffset)
{
    const Signal trigger {0, 1, 0, 1, 0, 0, 1, 0, 1};
    const Signal reset {0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(renderNode("seq", {{"seq", js::Array {10, 20, 30, 40}}, {"offset", 2}, {"hold", true}}, {trigger, reset}),
              (Signal {0, 10, 10, 20, 20, 20, 30, 30, 40}));
}

TEST(SequencerNodes, Seq2ReadsOffsetPlusEdgesSoItsFirstEdgeReadsTheSecondValue)
{
    EXPECT_EQ(renderNode("seq2", {{"seq", js::Array {10, 20, 30}}}, {alternating(8)}), (Signal {0, 20, 0, 30, 0, 10, 0, 20}));
    // Before any edge, with hold, it shows seq[offset]; a reset on the same sample as an edge wins.
    const Signal trigger {0, 0, 1, 0, 1, 0, 1};
    const Signal reset {0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(renderNode("seq2", {{"seq", js::Array {10, 20, 30, 40}}, {"offset", 1}, {"hold", true}}, {trigger, reset}),
              (Signal {20, 20, 30, 30, 20, 20, 30}));
    // Past the end without loop: hold keeps the last value, otherwise silence.
    EXPECT_EQ(renderNode("seq2", {{"seq", js::Array {10, 20}}, {"loop", false}, {"hold", true}}, {alternating(6)}), (Signal {10, 20, 20, 20, 20, 20}));
    EXPECT_EQ(renderNode("seq2", {{"seq", js::Array {10, 20}}, {"loop", false}}, {alternating(6)}), (Signal {0, 20, 0, 0, 0, 0}));
}

TEST(SequencerNodes, SparSeqHoldsTheLastEventAtOrBeforeTheTick)
{
    const js::Array events {tick(0, 10), tick(2, 20), tick(5, 30)};
    // Edges on samples 1, 3, 5, ...: ticks 0, 1, 2, ...; before the first edge the tick-0 event shows.
    EXPECT_EQ(renderNode("sparseq", {{"seq", events}}, {alternating(14)}), (Signal {10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20, 30, 30, 30}));

    // A first event after tick 0 is silent until its tick.
    EXPECT_EQ(renderNode("sparseq", {{"seq", js::Array {tick(1, 7)}}}, {alternating(6)}), (Signal {0, 0, 0, 7, 7, 7}));

    // A reset on its own makes the next edge read tick 1; on the same sample as an edge, tick 0.
    const js::Array steps {tick(0, 10), tick(1, 20), tick(2, 30), tick(3, 40)};
    const Signal trigger {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    const Signal reset {0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    EXPECT_EQ(renderNode("sparseq", {{"seq", steps}}, {trigger, reset}), (Signal {10, 10, 20, 20, 30, 30, 20, 20, 10, 10}));

    // Loop [1, 3): ticks 0, 1, 2, then back to 1, 2, ...
    EXPECT_EQ(renderNode("sparseq", {{"seq", steps}, {"loop", js::Array {1, 3}}}, {alternating(12)}),
              (Signal {10, 10, 10, 20, 20, 30, 30, 20, 20, 30, 30, 20}));
}

TEST(SequencerNodes, SparSeqInterpolatesBetweenEventsAndAcrossATick)
{
    const js::Array events {tick(0, 0), tick(4, 8)};
    EXPECT_EQ(renderNode("sparseq", {{"seq", events}, {"interpolate", 1}}, {alternating(8)}), (Signal {0, 0, 0, 2, 2, 4, 4, 6}));
    // With a tick interval of 4 samples (4 ms at 1 kHz) the glide continues within each tick.
    const Signal edgesEvery4 = pulses(12, 4, 1, 1);
    const Signal out = renderNode("sparseq", {{"seq", events}, {"interpolate", 1}, {"tickInterval", 0.004}}, {edgesEvery4});
    const Signal expected {0.5f, 0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5};
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-5) << i;
}

TEST(SequencerNodes, SparSeq2FollowsTimeBothWays)
{
    const js::Array events {at(2, 1), at(4, 3)};
    const Signal time {0, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 3, 2, 1, 0};
    EXPECT_EQ(renderNode("sparseq2", {{"seq", events}}, {time}), (Signal {0, 0, 0, 1, 1, 1, 1, 3, 3, 3, 1, 1, 0, 0}));
    EXPECT_EQ(renderNode("sparseq2", {{"seq", events}, {"interpolate", 1}}, {time}), (Signal {0, 0, 0, 1, 1.5f, 2, 2.5f, 3, 3, 3, 2, 1, 0, 0}));
}

TEST(SequencerNodes, EmptySequencesAreSilentAndKeepTheNodeUsable)
{
    for (const char* type : {"seq", "seq2", "sparseq"}) {
        auto runtime = runtimeForNode(type, {{"seq", js::Array {}}, {"hold", true}}, 1);
        EXPECT_EQ(render(*runtime, 8, {3}, {alternating(8)})[0], Signal(8, 0.0f)) << type;
        // A sequence arriving later plays.
        const js::Value filled = std::string_view(type) == "sparseq" ? js::Value(js::Array {tick(0, 5)}) : js::Value(js::Array {5});
        ASSERT_EQ(runtime->getNode(nodeIdAfterInputs(1))->setProperty("seq", filled, runtime->getSharedResources()), 0);
        const Signal out = render(*runtime, 8, {8}, {alternating(8)})[0];
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v == 5.0f; })) << type;
    }
}

TEST(SequencerNodes, EverySequenceIsTakenHoweverManyWaitAndTheNewestPlays)
{
    auto runtime = runtimeForNode("seq", {{"hold", true}}, 1);
    auto node = runtime->getNode(nodeIdAfterInputs(1));
    auto& resources = runtime->getSharedResources();
    // More than any queue of sequences would hold while the audio thread renders nothing.
    for (int i = 1; i <= 40; ++i)
        ASSERT_EQ(node->setProperty("seq", js::Array {i}, resources), 0) << i;
    EXPECT_EQ(node->getProperties().at("seq"), js::Value(js::Array {40}));

    // The audio thread adopts the newest; a held value switches to a new sequence at once.
    EXPECT_EQ(render(*runtime, 2, {2}, {{0, 1}})[0], (Signal {0, 40}));
    EXPECT_EQ(node->setProperty("seq", js::Array {41}, resources), 0);
    EXPECT_EQ(render(*runtime, 2, {2}, {{1, 1}})[0], (Signal {41, 41}));
}
