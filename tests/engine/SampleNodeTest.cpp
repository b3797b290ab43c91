/*
 * Tests of the "kxsample" node type, which plays a buffer resource from host-fed trigger and rate
 * inputs. Each test builds a SamplePlayer: a Runtime at 1000 Hz with 64-frame blocks, a resource
 * "buf", and one node whose inputs are host inputs 0 (trigger) and, optionally, 1 (rate). Tests
 * render with renderOne and compare output frames against the glide helper. They read the node's
 * reported positionPercentage and source through collectEvents. Property changes go through
 * SamplePlayer::set, and tests check the return code it passes back.
 */
#include "elem/RenderHelpers.h"

#include <engine/SystemNodeTypes.h>

#include <cmath>
#include <limits>
#include <variant>

using namespace elem;
using namespace elem::test;

namespace {

// One "kxsample" fed by host inputs (trigger, and a rate when numInputs is 2), playing "buf".
struct SamplePlayer {
    // At the default 1000 Hz one frame is one millisecond, so frame counts in the tests double as
    // times; props is taken by value so the constructor can add the path.
    SamplePlayer(const std::vector<Signal>& channels, js::Object props, std::size_t numInputs, double sampleRate = 1000.0)
        : runtime(std::make_unique<Runtime>(sampleRate, 64))
    {
        // The node types are registered before applyTo creates the node, so "kxsample" is known by
        // then.
        korvex::registerSystemNodeTypes(*runtime);
        addResource(*runtime, "buf", channels);
        // try_emplace adds "path" only when the caller's props lack one.
        props.try_emplace("path", "buf");
        GraphBatch graph;
        std::vector<Output> inputs;
        // Input k becomes the node's input k: 0 is the trigger, 1 the rate when numInputs is 2.
        for (std::size_t k = 0; k < numInputs; ++k)
            inputs.push_back(graph.input(static_cast<int>(k)));
        node = graph.node("kxsample", props, inputs);
        graph.root({node});
        graph.applyTo(*runtime);
    }

    // Sends a one-instruction batch [3, node, key, value] and returns the runtime's code; the
    // tests read 0 as ok.
    int set(const std::string& key, js::Value value)
    {
        return runtime->applyInstructions(js::Array {js::Value {js::Array {3, node, key, std::move(value)}}});
    }

    std::unique_ptr<Runtime> runtime;
    NodeId node = 0;
};

// The one-pole glide from 0 towards 1 at the given rate, as the voice applies it.
float glide(std::size_t frames, double sampleRate)
{
    // The smoothing coefficient for a 10 ms time constant: at 1000 Hz, 0.01 x 1000 = 10 frames, so
    // c = 1 - e^-0.1, about 0.0952.
    const double c = 1.0 - std::exp(-1.0 / (0.01 * sampleRate));
    // After n frames the gain is 1 - (1 - c)^n; for example n = 10 gives 1 - e^-1, about 0.632,
    // and n = 0 gives exactly 0.
    return static_cast<float>(1.0 - std::pow(1.0 - c, static_cast<double>(frames)));
}

}  // namespace

// The buffer is all 1.0, so each output frame equals the voice gain: 0 on the trigger frame, then
// glide(i).
TEST(KxSample, AStepTriggerStartsOneVoiceThatGlidesIn)
{
    SamplePlayer player({constantSignal(500, 1.0f)}, {}, 1);
    const Signal out = renderOne(*player.runtime, 100, {constantSignal(100, 1.0f)});
    EXPECT_EQ(out[0], 0.0f);
    for (const std::size_t i : {1u, 10u, 50u})
        EXPECT_NEAR(out[i], glide(i, 1000.0), 1e-5) << i;
}

// A ramp rises on every frame, so each frame starts a new voice; the event then shows one frame
// read, 1/500.
TEST(KxSample, ARisingRampRetriggersEveryFrame)
{
    SamplePlayer player({ramp(500, 1.0f)}, {}, 1);
    renderOne(*player.runtime, 50, {ramp(50, 1.0f)});
    // The current voice was started on the last frame: it has read one frame.
    EXPECT_EQ(collectEvents(*player.runtime)[0].second, js::serialize(js::Object {{"positionPercentage", static_cast<double>(1.0f / 500.0f)}, {"source", "buf"}}));

    // A step starts one voice that keeps going.
    SamplePlayer step({ramp(500, 1.0f)}, {}, 1);
    // A constant 1 rises only once, so one voice reads all 50 frames: 50/500 = 0.1.
    renderOne(*step.runtime, 50, {constantSignal(50, 1.0f)});
    EXPECT_EQ(collectEvents(*step.runtime)[0].second, js::serialize(js::Object {{"positionPercentage", static_cast<double>(50.0f / 500.0f)}, {"source", "buf"}}));
}

TEST(KxSample, RateScalesPlaybackSpeedAndNegativeRatesPlayBackwards)
{
    struct Case {
        float rate;
        double startOffset;
        double expectedPosition;  // after 100 frames, in frames
    };
    // Each case reads 100 frames at the given rate: 1 reaches 100, 0.5 reaches 50, 2 reaches 200,
    // and -1 from startOffset 300 reaches 300 - 100 = 200. The expected value goes through float
    // because the reported percentage is computed in float.
    for (const Case c : {Case {1.0f, 0, 100}, Case {0.5f, 0, 50}, Case {2.0f, 0, 200}, Case {-1.0f, 300, 200}}) {
        SamplePlayer player({ramp(1000)}, {{"startOffset", c.startOffset}}, 2);
        renderOne(*player.runtime, 100, {constantSignal(100, 1.0f), constantSignal(100, c.rate)});
        const auto events = collectEvents(*player.runtime);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].second, js::serialize(js::Object {{"positionPercentage", static_cast<double>(static_cast<float>(c.expectedPosition / 1000.0))},
                                                              {"source", "buf"}}))
            << c.rate;
    }

    // Backwards past frame 0: silence until the next trigger.
    SamplePlayer player({constantSignal(1000, 1.0f)}, {{"startOffset", 10}}, 2);
    // From frame 10 at rate -1 the voice reaches frame 0 after about 10 output frames; out[5]
    // still sounds and frames 12 onwards are zero.
    const Signal out = renderOne(*player.runtime, 30, {constantSignal(30, 1.0f), constantSignal(30, -1.0f)});
    EXPECT_GT(out[5], 0.0f);
    for (std::size_t i = 12; i < 30; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
}

// The rate holds a bad value on frames 30 to 59 and is 1 on all others.
TEST(KxSample, FramesWhoseRateIsNoNumberAreSilentAndReadNothing)
{
    // A page's sqrt of a negative or mod by 0 feeds NaN or infinity as the rate: those frames are
    // silent, the voice stays where it was, and plays on once the rate is a number again.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const char* mode : {"trigger", "loop"}) {
        for (const float bad : {nan, inf, -inf}) {
            SamplePlayer player({constantSignal(1000, 1.0f)}, {{"mode", mode}}, 2);
            Signal rate = constantSignal(90, 1.0f);
            // Overwrites only frames 30 to 59 with the bad value.
            std::fill(rate.begin() + 30, rate.begin() + 60, bad);
            const Signal out = renderOne(*player.runtime, 90, {constantSignal(90, 1.0f), rate});
            // Frames 0 to 29 are normal playback, so frame 29 has glided for 29 frames.
            EXPECT_NEAR(out[29], glide(29, 1000.0), 1e-5) << mode << " " << bad;
            for (std::size_t i = 30; i < 60; ++i)
                ASSERT_EQ(out[i], 0.0f) << mode << " " << bad << " at " << i;
            // The gain stays still while the rate is bad, so frame 60 has glided for 30 frames,
            // not 60.
            EXPECT_NEAR(out[60], glide(30, 1000.0), 1e-5) << mode << " " << bad << ": the voice picks up where it was";
            const auto events = collectEvents(*player.runtime);
            ASSERT_EQ(events.size(), 1u);
            // Of 90 frames, only 60 read the buffer: 60/1000.
            EXPECT_EQ(events[0].second, js::serialize(js::Object {{"positionPercentage", static_cast<double>(60.0f / 1000.0f)}, {"source", "buf"}}))
                << mode << " " << bad;
        }
    }
}

// "two" is constant 2.0, so an output near 2 shows that the last of the 40 sets won.
TEST(KxSample, TheNewestPathPlaysHoweverManyWereSetBetweenBlocks)
{
    SamplePlayer player({constantSignal(1000, 1.0f)}, {}, 1);
    addResource(*player.runtime, "two", {constantSignal(1000, 2.0f)});
    // The trigger stays 0 here, so this render starts no voice.
    renderOne(*player.runtime, 64, {constantSignal(64, 0.0f)});
    // More paths than any queue would hold while the audio thread renders nothing.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(player.set("path", i < 39 ? "buf" : "two"), 0) << i;
    // 199 frames after the trigger the glide is 1 - (1 - c)^199, so the output is within 0.01 of
    // 2.0.
    const Signal out = renderOne(*player.runtime, 200, {constantSignal(200, 1.0f)});
    EXPECT_NEAR(out[199], 2.0f, 0.01f);

    // The buffer it played before is let go of once the audio thread has moved past it.
    player.runtime->pruneSharedResources();
    // After pruning, only "two" is left among the shared resources, so "buf" was released.
    EXPECT_EQ(player.runtime->getSharedResources().keys(), std::vector<std::string> {"two"});
}

TEST(KxSample, TriggerModePlaysToTheEndOfTheRegionAndRetriggersFromTheStart)
{
    // With 200 frames and stopOffset 50 the region ends at frame 150.
    SamplePlayer player({constantSignal(200, 1.0f)}, {{"stopOffset", 50}}, 1);
    Signal trigger = constantSignal(400, 1.0f);
    // Only frame 300 becomes 0, giving a fall at 300 and a rise at 301.
    std::fill(trigger.begin() + 300, trigger.begin() + 301, 0.0f);  // falls at 300, rises again at 301
    const Signal out = renderOne(*player.runtime, 400, {trigger});
    // Frame 149 is the region's last frame, still read with the glide gain.
    EXPECT_NEAR(out[149], glide(149, 1000.0), 1e-5);
    for (std::size_t i = 150; i < 300; ++i)
        ASSERT_EQ(out[i], 0.0f) << "past the region: " << i;
    EXPECT_EQ(out[300], 0.0f) << "the falling edge does nothing in trigger mode";
    // The old voice kept its gain: the new voice takes over with a fresh glide.
    EXPECT_NEAR(out[302], glide(1, 1000.0), 1e-5);
}

// The gate is high for frames 0 to 199 and low from 200.
TEST(KxSample, GateModeFadesOutOnAFallingEdge)
{
    SamplePlayer player({constantSignal(1000, 1.0f)}, {{"mode", "gate"}}, 1);
    Signal gate(400, 0.0f);
    std::fill(gate.begin(), gate.begin() + 200, 1.0f);
    const Signal out = renderOne(*player.runtime, 400, {gate});
    // By frame 199 the glide has settled to 1 within 1e-6.
    EXPECT_NEAR(out[199], 1.0f, 1e-6f);
    EXPECT_LT(out[210], 1.0f);
    EXPECT_LT(out[399], 1e-3f);
}

// ramp(1000) holds its frame index as value; startOffset 100 and stopOffset 50 give the loop
// region 100 to 949.
TEST(KxSample, LoopModeWrapsFromTheStopOffsetToTheStartOffset)
{
    SamplePlayer player({ramp(1000)}, {{"mode", "loop"}, {"startOffset", 100}, {"stopOffset", 50}}, 1);
    const Signal out = renderOne(*player.runtime, 1000, {constantSignal(1000, 1.0f)});
    // Frames 100..949 play, then 100 again; the glide has settled by then (to within float rounding).
    EXPECT_NEAR(out[849], 949.0f, 1e-3f);
    EXPECT_NEAR(out[850], 100.0f, 1e-4f);
    EXPECT_NEAR(out[851], 101.0f, 1e-4f);
}

// Every frame of the buffer is 0 except frame 0 (10) and frame 499 (2), so interpolation between
// them is easy to see.
TEST(KxSample, InterpolationAtTheLastFrameMixesTowardsFrameZero)
{
    Signal buffer = ramp(500, 0.0f, 0.0f);
    buffer[0] = 10.0f;
    buffer[499] = 2.0f;
    SamplePlayer player({buffer}, {{"startOffset", 0}}, 2);
    // Rate 0.5 from frame 0: position 499.5 is reached at frame 999.
    const Signal out = renderOne(*player.runtime, 1000, {constantSignal(1000, 1.0f), constantSignal(1000, 0.5f)});
    // Frame 998 is at position 499 and reads 2; frame 999 at 499.5 mixes 2 and frame 0's 10 half
    // and half: 6.
    EXPECT_NEAR(out[998], 2.0f, 1e-5f);
    EXPECT_NEAR(out[999], 6.0f, 1e-5f);
}

// Each case sets one property and checks the code; later cases run on top of what earlier ones
// set.
TEST(KxSample, PropertiesAnswerTheirCodes)
{
    SamplePlayer player({constantSignal(10, 1.0f)}, {}, 1);
    struct Case {
        const char* key;
        js::Value value;
        int code;
    };
    const Case cases[] = {
        {"startOffset", -1, ReturnCode::invalidPropertyValue},
        {"startOffset", 1.9, ReturnCode::ok},
        {"startOffset", 3e9, ReturnCode::invalidPropertyValue},
        {"startOffset", "1", ReturnCode::invalidPropertyType},
        {"stopOffset", -0.5, ReturnCode::ok},
        {"stopOffset", true, ReturnCode::invalidPropertyType},
        {"path", "missing", ReturnCode::invalidPropertyValue},
        {"path", 5, ReturnCode::invalidPropertyType},
        {"mode", "nope", ReturnCode::ok},
        {"mode", 1, ReturnCode::invalidPropertyType},
        {"channel", "x", ReturnCode::invalidPropertyType},
        {"channel", -3, ReturnCode::ok},
        {"anything", js::Object {}, ReturnCode::ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player.set(c.key, c.value), c.code) << c.key << " " << js::serialize(c.value);
    // Reads back what the node stored after all the cases, to see which values were kept.
    const auto& props = player.runtime->getNode(player.node)->getProperties();
    EXPECT_EQ(props.at("startOffset").getNumber(), 1.9) << "the stored value is the one given";
    EXPECT_EQ(props.at("path").getString(), "buf") << "a rejected path is not stored";
}

// The second channel is -1.0, so the sign of the output tells which channel plays.
TEST(KxSample, ChannelTakesEffectWithTheNextPath)
{
    SamplePlayer player({constantSignal(1000, 1.0f), constantSignal(1000, -1.0f)}, {}, 1);
    const Signal trigger = pulses(300, 100);
    EXPECT_GT(renderOne(*player.runtime, 300, {trigger})[299], 0.0f) << "channel 0";
    // The channel is accepted, but the checks around it show it is only read when a path is set.
    ASSERT_EQ(player.set("channel", 1), 0);
    EXPECT_GT(renderOne(*player.runtime, 300, {trigger})[299], 0.0f) << "still channel 0";
    ASSERT_EQ(player.set("path", "buf"), 0);
    EXPECT_LT(renderOne(*player.runtime, 300, {trigger})[299], 0.0f) << "channel 1 after the new path";
}

// Every case must render 300 frames of exact zeros even though the trigger pulses.
TEST(KxSample, BuffersItCannotReadGiveSilence)
{
    struct Case {
        const char* name;
        std::vector<Signal> channels;
        js::Object props;
    };
    const Case cases[] = {
        {"channel beyond the buffer", {constantSignal(100, 1.0f)}, {{"channel", 3}}},
        {"huge channel", {constantSignal(100, 1.0f)}, {{"channel", 1e30}}},
        {"empty channel", {Signal {}}, {}},
        {"stop offset at the length", {constantSignal(100, 1.0f)}, {{"stopOffset", 100}}},
        {"inverted loop region", {constantSignal(100, 1.0f)}, {{"mode", "loop"}, {"startOffset", 80}, {"stopOffset", 30}}},
        {"start beyond the buffer", {constantSignal(100, 1.0f)}, {{"mode", "loop"}, {"startOffset", 1000}}},
    };
    for (const Case& c : cases) {
        SamplePlayer player(c.channels, c.props, 1);
        const Signal out = renderOne(*player.runtime, 300, {pulses(300, 50, 25)});
        EXPECT_EQ(out, Signal(300, 0.0f)) << c.name;
    }
}

// The buffer has 100 frames, so 10 rendered frames report 0.1, serialized from its float value.
TEST(KxSample, EventsFollowActiveBlocksAndReportTheLastAcceptedPath)
{
    SamplePlayer player({constantSignal(100, 1.0f)}, {}, 1);
    EXPECT_TRUE(collectEvents(*player.runtime).empty()) << "nothing rendered yet";
    renderOne(*player.runtime, 10, {constantSignal(10, 1.0f)});
    ASSERT_EQ(collectEvents(*player.runtime), (std::vector<Event> {{"kxsample", R"({"positionPercentage": 0.10000000149011612, "source": "buf"})"}}));
    // A rejected path leaves the reported source as "buf".
    EXPECT_EQ(player.set("path", "other"), ReturnCode::invalidPropertyValue);
    EXPECT_EQ(collectEvents(*player.runtime)[0].second, R"({"positionPercentage": 0.10000000149011612, "source": "buf"})");

    // Once its root fades out, blocks are inactive and nothing is reported.
    ASSERT_EQ(player.runtime->applyInstructions(js::parseJSON("[[4, []], [5]]").getArray()), 0);
    renderOne(*player.runtime, 10, {constantSignal(10, 1.0f)});
    EXPECT_TRUE(collectEvents(*player.runtime).empty());
}

// The rate is a 3 Hz sine of amplitude 0.9 shifted up by 1, so it stays between 0.1 and 1.9.
TEST(KxSample, RenderingIsTheSameInEveryBlockSplit)
{
    const Signal trigger = pulses(2000, 333, 200);
    const Signal rate = sine(2000, 3.0, 1000.0, 0.9);
    for (const char* mode : {"trigger", "gate", "loop"}) {
        // Each call builds a fresh player and moves out its runtime, so every split renders from
        // the same starting state.
        auto make = [&] {
            SamplePlayer player({noise(700, 7)}, {{"mode", mode}, {"startOffset", 20}, {"stopOffset", 30}}, 2);
            return std::move(player.runtime);
        };
        std::vector<Signal> inputs {trigger, rate};
        for (auto& r : inputs[1])
            r += 1.0f;
        expectSameInEverySplit(make, 2000, inputs);
    }
}
