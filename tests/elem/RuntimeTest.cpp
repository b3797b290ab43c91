/*
 * Drives a Runtime through JSON instruction batches and checks return codes, graph state, rendered
 * samples and queued events. Each instruction is an array led by an opcode: 0 creates a node (id,
 * type), 2 appends a child (parent, child, channel), 3 sets a property, 4 lists the roots to
 * activate and 5 commits. The tests show that output appears only after a root has been activated
 * and a commit has been followed by a process call. That call is also where root fades advance and
 * events are queued. Each test builds its own Runtime, so no state carries between tests.
 */
#include "elem/Json.h"
#include "elem/ReturnCode.h"
#include "elem/Runtime.h"
#include "elem/builtins/RootNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>
#include <vector>

using namespace elem;

namespace {

// Parse failures throw from parseJSON; only instruction errors come back as a return code.
int apply(Runtime& runtime, const char* batch)
{
    return runtime.applyInstructions(js::parseJSON(batch).getArray());
}

// Renders numSamples into numChannels fresh channels, pre-filled with a marker value.
std::vector<std::vector<float>> render(Runtime& runtime, std::size_t numSamples, std::size_t numChannels = 1, float fill = 0.0f)
{
    // Pre-filling with a marker shows whether process wrote a channel or left it untouched.
    std::vector<std::vector<float>> out(numChannels, std::vector<float>(numSamples, fill));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    // No host inputs, and all samples go in one call even when numSamples exceeds the runtime's
    // block size.
    runtime.process(nullptr, 0, pointers.data(), pointers.size(), numSamples, nullptr);
    return out;
}

std::vector<std::pair<std::string, std::string>> collectEvents(Runtime& runtime)
{
    std::vector<std::pair<std::string, std::string>> events;
    // Payloads are serialised so that tests compare events as plain strings.
    runtime.processQueuedEvents([&](const std::string& type, js::Value payload) { events.emplace_back(type, js::serialize(payload)); });
    return events;
}

// The smallest audible graph: root 1 on channel 0 with no fade-in, fed a const of 0.5, then
// activated and committed.
constexpr const char* constOnChannel0 = R"([[0, 1, "root"], [0, 2, "const"], [3, 2, "value", 0.5], [3, 1, "channel", 0],
    [3, 1, "fadeInMs", 0], [2, 1, 2, 0], [4, [1]], [5]])";

}  // namespace

TEST(Runtime, InstructionBatchesAnswerTheirReturnCodes)
{
    struct Case {
        const char* batch;
        int expected;
    };
    // Opcodes 1, 9 and -1 pass with ok. A wrongly typed slot gives invalidInstructionFormat, but a
    // wrongly typed property value gives invalidPropertyType. Child channels 1 and -1 on a "sin"
    // are invariant violations, and root refuses "active" as a directly set property.
    const Case cases[] = {
        {"[]", ReturnCode::ok},
        {"[[1, 7]]", ReturnCode::ok},
        {"[[9]]", ReturnCode::ok},
        {"[[-1, 3]]", ReturnCode::ok},
        {R"(["x"])", ReturnCode::invalidInstructionFormat},
        {R"([["0", 1, "sin"]])", ReturnCode::invalidInstructionFormat},
        {"[[]]", ReturnCode::invalidInstructionFormat},
        {"[[0, 1]]", ReturnCode::invalidInstructionFormat},
        {R"([[0, "1", "sin"]])", ReturnCode::invalidInstructionFormat},
        {R"([[0, 1, "nope"]])", ReturnCode::unknownNodeType},
        {R"([[0, 1, "metro"]])", ReturnCode::unknownNodeType},
        {R"([[0, 1, "sin"], [0, 1, "cos"]])", ReturnCode::nodeAlreadyExists},
        {R"([[3, 99, "value", 1]])", ReturnCode::nodeNotFound},
        {R"([[3, 99, "value"]])", ReturnCode::invalidInstructionFormat},
        {R"([[0, 1, "sin"], [2, 1, 2, 0]])", ReturnCode::nodeNotFound},
        {R"([[0, 1, "sin"], [0, 2, "sin"], [2, 1, 2]])", ReturnCode::invalidInstructionFormat},
        {R"([[0, 1, "sin"], [0, 2, "sin"], [2, 1, 2, "0"]])", ReturnCode::invalidInstructionFormat},
        {R"([[0, 1, "sin"], [0, 2, "sin"], [2, 1, 2, 1]])", ReturnCode::invariantViolation},
        {R"([[0, 1, "sin"], [0, 2, "sin"], [2, 1, 2, -1]])", ReturnCode::invariantViolation},
        {R"([[4, ["a"]]])", ReturnCode::invalidInstructionFormat},
        {R"([[4, [5]]])", ReturnCode::nodeNotFound},
        {R"([[4]])", ReturnCode::invalidInstructionFormat},
        {R"([[0, 1, "root"], [3, 1, "active", 1]])", ReturnCode::invalidPropertyType},
        {R"([[0, 1, "root"], [3, 1, "fadeInMs", "x"]])", ReturnCode::invalidPropertyType},
        {R"([[0, 1, "in"], [3, 1, "channel", "x"]])", ReturnCode::invalidPropertyType},
        {R"([[0, 1, "const"], [3, 1, "value", true]])", ReturnCode::invalidPropertyType},
    };
    for (const auto& c : cases) {
        // A fresh runtime per case keeps one case's nodes from causing nodeAlreadyExists in the
        // next.
        Runtime runtime(48000.0, 64);
        EXPECT_EQ(apply(runtime, c.batch), c.expected) << c.batch;
    }
}

TEST(Runtime, ErrorsStopTheBatchButKeepWhatCameBefore)
{
    Runtime runtime(48000.0, 64);
    // The batch stops at the duplicate create, so node 2, listed after it, is never created.
    EXPECT_EQ(apply(runtime, R"([[0, 1, "sin"], [0, 1, "cos"], [0, 2, "cos"]])"), ReturnCode::nodeAlreadyExists);
    EXPECT_NE(runtime.getNode(1), nullptr);
    EXPECT_EQ(runtime.getNode(2), nullptr);
    // Node 1 is still a "sin": fed 0 it gives sin(0) = 0, a "cos" would give 1.
    EXPECT_EQ(apply(runtime, R"([[0, 3, "const"], [3, 3, "value", 0], [2, 1, 3, 0], [0, 4, "root"], [3, 4, "channel", 0],
        [3, 4, "fadeInMs", 0], [2, 4, 1, 0], [4, [4]], [5]])"), 0);
    EXPECT_EQ(render(runtime, 4)[0], std::vector<float>(4, 0.0f));
}

TEST(Runtime, NodeIdsTruncateTowardsZero)
{
    Runtime runtime(48000.0, 64);
    // 1.9 becomes id 1, which the next create then finds taken.
    EXPECT_EQ(apply(runtime, R"([[0, 1.9, "const"]])"), 0);
    EXPECT_NE(runtime.getNode(1), nullptr);
    EXPECT_EQ(apply(runtime, R"([[0, 1, "const"]])"), ReturnCode::nodeAlreadyExists);
    // -2.7 becomes -2, and 1e300 saturates at the largest int id.
    EXPECT_EQ(apply(runtime, R"([[0, -2.7, "const"], [0, 1e300, "const"]])"), 0);
    EXPECT_NE(runtime.getNode(-2), nullptr);
    EXPECT_NE(runtime.getNode(2147483647), nullptr);
}

TEST(Runtime, MalformedArgumentsRaiseWhereTheFormatSaysSo)
{
    Runtime runtime(48000.0, 64);
    // Here malformed arguments throw instead of returning a code: a roots argument that is not an
    // array, and a root channel given as a string.
    EXPECT_THROW(apply(runtime, "[[4, 1]]"), std::bad_variant_access);
    EXPECT_THROW(apply(runtime, R"([[0, 1, "root"], [3, 1, "channel", "0"]])"), std::bad_variant_access);
}

TEST(Runtime, CyclesAreRefusedAtAppendAndLeaveTheGraphRenderable)
{
    Runtime runtime(48000.0, 64);
    // Builds the chain 1 → 2 → 3.
    EXPECT_EQ(apply(runtime, R"([[0, 1, "add"], [0, 2, "add"], [0, 3, "add"], [2, 1, 2, 0], [2, 2, 3, 0]])"), 0);
    // 3 → 1 would close the chain into a loop, and 1 → 1 is a self-loop; both are refused without
    // changing the graph.
    EXPECT_EQ(apply(runtime, "[[2, 3, 1, 0]]"), ReturnCode::invariantViolation);
    EXPECT_EQ(apply(runtime, "[[2, 1, 1, 0]]"), ReturnCode::invariantViolation);
    // A diamond is not a cycle.
    EXPECT_EQ(apply(runtime, "[[2, 1, 3, 0], [2, 1, 3, 0]]"), 0);
    EXPECT_EQ(apply(runtime, R"([[0, 9, "root"], [3, 9, "channel", 0], [2, 9, 1, 0], [4, [9]], [5]])"), 0);
    // None of the adds gets a nonzero input, so the root renders silence.
    EXPECT_EQ(render(runtime, 16)[0], std::vector<float>(16, 0.0f));
}

TEST(Runtime, NothingIsHeardUntilRootsAreActivatedAndCommitted)
{
    Runtime runtime(48000.0, 64);
    // With no sequence adopted yet, process leaves the output buffers as they were.
    EXPECT_EQ(render(runtime, 4, 1, 7.0f)[0], std::vector<float>(4, 7.0f)) << "no sequence yet: outputs untouched";
    // A commit without activating root 1 still leaves the outputs untouched.
    EXPECT_EQ(apply(runtime, R"([[0, 1, "root"], [0, 2, "const"], [3, 1, "channel", 0], [2, 1, 2, 0], [5]])"), 0);
    EXPECT_EQ(render(runtime, 4, 1, 7.0f)[0], std::vector<float>(4, 7.0f));
    // A const with no value property renders 1 once the root is active and has no fade-in.
    EXPECT_EQ(apply(runtime, R"([[3, 1, "fadeInMs", 0], [4, [1]], [5]])"), 0);
    EXPECT_EQ(render(runtime, 4, 1, 7.0f)[0], std::vector<float>(4, 1.0f));
}

TEST(Runtime, RootsOnOneChannelSumAndRootsWithoutAChannelAreSilent)
{
    Runtime runtime(48000.0, 64);
    EXPECT_EQ(apply(runtime, R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "root"], [0, 4, "root"], [0, 10, "const"], [0, 11, "const"],
        [3, 10, "value", 0.25], [3, 11, "value", 0.5], [2, 1, 10, 0], [2, 2, 11, 0], [2, 3, 10, 0], [2, 4, 11, 0],
        [3, 1, "channel", 0], [3, 2, "channel", 0], [3, 3, "channel", 1], [3, 4, "channel", 5],
        [3, 1, "fadeInMs", 0], [3, 2, "fadeInMs", 0], [3, 3, "fadeInMs", 0], [3, 4, "fadeInMs", 0], [4, [1, 2, 3, 4]], [5]])"), 0);
    // Channel 0 sums roots 1 and 2 (0.25 + 0.5). Root 4 targets channel 5, which these two outputs
    // lack, so it is dropped.
    const auto out = render(runtime, 8, 2);
    EXPECT_EQ(out[0], std::vector<float>(8, 0.75f));
    EXPECT_EQ(out[1], std::vector<float>(8, 0.25f));

    // A node shared with a root that is not heard still feeds the roots that are.
    Runtime shared(48000.0, 64);
    // Root 21 has no channel and is silent, yet const 22 still reaches root 20.
    EXPECT_EQ(apply(shared, R"([[0, 20, "root"], [0, 21, "root"], [0, 22, "const"], [3, 22, "value", 2], [2, 20, 22, 0],
        [2, 21, 22, 0], [3, 20, "fadeInMs", 0], [3, 21, "fadeInMs", 0], [3, 20, "channel", 0], [4, [20, 21]], [5]])"), 0);
    EXPECT_EQ(render(shared, 8, 2)[0], std::vector<float>(8, 2.0f));

    Runtime silent(48000.0, 64);
    EXPECT_EQ(apply(silent, R"([[0, 1, "root"], [0, 2, "const"], [2, 1, 2, 0], [4, [1]], [5]])"), 0);
    // A root without a channel writes zeros over the marker value 3.
    EXPECT_EQ(render(silent, 8, 2, 3.0f)[0], std::vector<float>(8, 0.0f));
}

TEST(Runtime, RootsFadeInAndOutLinearlyAndLeaveTheSetOnceSilent)
{
    // 1 kHz and 20 ms: a step of 1/20 per sample.
    Runtime runtime(1000.0, 4);
    // No fadeInMs is set, so the default 20 ms fade applies.
    EXPECT_EQ(apply(runtime, R"([[0, 1, "root"], [0, 2, "const"], [3, 1, "channel", 0], [2, 1, 2, 0], [4, [1]], [5]])"), 0);
    // The gain starts at 0, so sample 3 is 3 × 1/20 = 0.15.
    EXPECT_FLOAT_EQ(render(runtime, 4)[0][3], 0.15f);
    // Five more blocks bring the total to 24 samples, past the 20-sample fade.
    for (int i = 0; i < 5; ++i)
        render(runtime, 4);
    EXPECT_EQ(render(runtime, 4)[0], std::vector<float>(4, 1.0f));

    // An empty root list starts the fade-out, but root 1 stays in the set while it still sounds.
    EXPECT_EQ(apply(runtime, "[[4, []], [5]]"), 0);
    EXPECT_EQ(runtime.getCurrentRoots(), std::set<NodeId> {1}) << "still sounding";
    const auto first = render(runtime, 4)[0];
    EXPECT_FLOAT_EQ(first[0], 1.0f);
    // The fade-out starts at full gain: after 3 steps the gain is 1 − 0.15 = 0.85.
    EXPECT_FLOAT_EQ(first[3], 0.85f);
    for (int i = 0; i < 4; ++i)
        render(runtime, 4);
    // After 20 samples of fade the root is settled, and its channel is written with zeros over the
    // marker.
    EXPECT_EQ(render(runtime, 4, 1, 9.0f)[0], std::vector<float>(4, 0.0f)) << "settled: skipped";
    // Only an activation after the root has gone silent removes it from the set.
    EXPECT_EQ(apply(runtime, "[[4, []], [5]]"), 0);
    EXPECT_TRUE(runtime.getCurrentRoots().empty());
}

TEST(Runtime, ActivatingANonRootIsIgnoredAndAFailedActivationKeepsTheRootSet)
{
    Runtime runtime(48000.0, 64);
    // Node 2 is a const, not a root, so it is dropped from the list without an error.
    EXPECT_EQ(apply(runtime, R"([[0, 1, "root"], [0, 2, "const"], [4, [1, 2]]])"), 0);
    EXPECT_EQ(runtime.getCurrentRoots(), std::set<NodeId> {1});
    // The batch fails at 99 after node 3 was marked active, but the root set stays as it was.
    EXPECT_EQ(apply(runtime, R"([[0, 3, "root"], [4, [3, 99]]])"), ReturnCode::nodeNotFound);
    EXPECT_EQ(runtime.getCurrentRoots(), std::set<NodeId> {1});
    EXPECT_TRUE(runtime.getNode(3)->getProperties().at("active").getBool()) << "listed before the error";
}

TEST(Runtime, GarbageCollectionKeepsWhatASequenceRendersAndReturnsTheRestInOrder)
{
    Runtime runtime(48000.0, 64);
    EXPECT_EQ(apply(runtime, constOnChannel0), 0);
    EXPECT_EQ(apply(runtime, R"([[0, 7, "sin"], [0, 5, "cos"]])"), 0);
    // Nodes 5 and 7 are reachable from no root, so gc returns them; nothing remains for a second
    // call.
    EXPECT_EQ(runtime.gc(), (std::set<NodeId> {5, 7}));
    EXPECT_TRUE(runtime.gc().empty());
    render(runtime, 16);

    // Swap to a new graph: the old nodes go once the audio thread has moved on.
    EXPECT_EQ(apply(runtime, R"([[0, 11, "root"], [0, 12, "const"], [3, 11, "channel", 0], [3, 11, "fadeInMs", 0],
        [3, 1, "fadeOutMs", 0], [2, 11, 12, 0], [4, [11]], [5]])"), 0);
    render(runtime, 16);
    // This activation drops the now silent root 1, and the render that follows lets the audio
    // thread adopt a sequence without it.
    EXPECT_EQ(apply(runtime, "[[4, [11]], [5]]"), 0) << "root 1 is silent now and leaves the set";
    render(runtime, 16);
    // Only after that are root 1 and its const 2 returned; the new graph still plays the default
    // const value 1.
    EXPECT_EQ(runtime.gc(), (std::set<NodeId> {1, 2}));
    EXPECT_EQ(render(runtime, 4)[0], std::vector<float>(4, 1.0f));
}

TEST(Runtime, EventsComeFromActiveRootsOfTheAdoptedSequence)
{
    Runtime runtime(48000.0, 8);
    // A 6000 Hz phasor at 48 kHz steps 0.125 per sample, so one block of 8 spans 0 to 0.875, the
    // meter's min and max.
    EXPECT_EQ(apply(runtime, R"([[0, 1, "root"], [0, 2, "meter"], [0, 3, "phasor"], [0, 4, "const"], [3, 4, "value", 6000],
        [3, 2, "name", "m"], [3, 1, "channel", 0], [2, 1, 2, 0], [2, 2, 3, 0], [2, 3, 4, 0], [4, [1]], [5]])"), 0);
    EXPECT_TRUE(collectEvents(runtime).empty()) << "not adopted yet";
    render(runtime, 8);
    EXPECT_EQ(collectEvents(runtime), (std::vector<std::pair<std::string, std::string>> {{"meter", R"({"max": 0.875, "min": 0.0, "source": "m"})"}}));
    EXPECT_TRUE(collectEvents(runtime).empty());

    // A numeric name is accepted with ok.
    EXPECT_EQ(apply(runtime, R"([[3, 2, "name", 5]])"), 0);
    render(runtime, 8);
    render(runtime, 8);
    // Two rendered blocks still yield one queued event, not one per block.
    EXPECT_EQ(collectEvents(runtime).size(), 1u) << "one event with the newest readout";

    EXPECT_EQ(apply(runtime, "[[4, []], [5]]"), 0);
    render(runtime, 8);
    // The root still has its 20 ms fade-out ahead of it, yet no event arrives once it is
    // deactivated.
    EXPECT_TRUE(collectEvents(runtime).empty()) << "its root is no longer active";
}

TEST(Runtime, LongBlocksRenderInPiecesAndABlockSizeOfZeroIsSilent)
{
    Runtime runtime(8.0, 4);
    // At 8 Hz a 1 Hz phasor (const default 1) steps 1/8 per sample.
    EXPECT_EQ(apply(runtime, R"([[0, 1, "root"], [0, 2, "phasor"], [0, 3, "const"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0],
        [2, 1, 2, 0], [2, 2, 3, 0], [4, [1]], [5]])"), 0);
    const auto out = render(runtime, 10)[0];
    // The 10 samples span three internal blocks of 4, and the phase carries across them, wrapping
    // after 8.
    EXPECT_EQ(out, (std::vector<float> {0, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 0, 0.125f}));

    Runtime empty(0.0, 0);
    EXPECT_EQ(apply(empty, constOnChannel0), 0);
    // With a block size of 0 nothing renders, and the outputs are zeroed over the marker.
    EXPECT_EQ(render(empty, 8, 1, 5.0f)[0], std::vector<float>(8, 0.0f));
}

TEST(Runtime, RegisteringATakenNameKeepsTheFirstFactory)
{
    Runtime runtime(48000.0, 64);
    // The nullptr factory is never stored: the next create still builds the first "sin".
    EXPECT_EQ(runtime.registerNodeType("sin", [](NodeId, double, int) { return nullptr; }), ReturnCode::nodeTypeAlreadyExists);
    EXPECT_EQ(apply(runtime, R"([[0, 1, "sin"]])"), 0);
    EXPECT_EQ(runtime.getNodeTypeNames().front(), "in");
}
