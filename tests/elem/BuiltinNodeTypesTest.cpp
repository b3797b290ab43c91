/*
 * Checks the runtime's table of built-in node types: the exact order of their names, the error
 * returned for types the table lacks, and the validation of property values. Batches are JSON
 * strings passed to applyBatch. An instruction [0, id, "type"] creates node id, and [3, id, key,
 * value] sets one property on it. The tests then inspect the created nodes through getNode,
 * reading either their recorded properties or their output channel count.
 */
#include "RenderHelpers.h"

using namespace elem;
using namespace elem::test;

TEST(BuiltinNodeTypes, AreRegisteredInTableOrder)
{
    // The runtime's table.
    const std::vector<std::string> expected {
        "in", "sin", "cos", "tan", "tanh", "asinh", "ln", "log", "log2", "ceil", "floor", "round", "sqrt", "exp", "abs", "le", "leq", "ge",
        "geq", "pow", "eq", "and", "or", "add", "sub", "mul", "div", "mod", "min", "max", "root", "const", "phasor", "sphasor", "sr", "seq",
        "seq2", "sparseq", "sparseq2", "counter", "accum", "latch", "maxhold", "once", "rand", "delay", "sdelay", "z", "pole", "env",
        "biquad", "prewarp", "mm1p", "svf", "svfshelf", "tapIn", "tapOut", "sample", "sampleseq", "sampleseq2", "table", "mc.sampleseq", "mc.sampleseq2", "mc.table",
        "blepsaw", "blepsquare", "bleptriangle", "meter", "scope", "snapshot", "capture"};
    // The list is compared element by element, so adding, removing or moving an entry in the
    // runtime's table fails this test.
    const Runtime runtime(48000.0, 64);
    EXPECT_EQ(runtime.getNodeTypeNames(), expected);
}

TEST(BuiltinNodeTypes, TypesTheClientMaySendButThisRuntimeLacksAnswerOne)
{
    // Each type gets its own runtime, so one rejection cannot affect the next check.
    for (const char* type : {"metro", "time", "convolve", "fft", "mc.sample", "mc.capture"}) {
        Runtime runtime(48000.0, 64);
        // Builds [[0, 1, "metro"]] and the like: a creation request for node 1 with a type this
        // runtime does not register.
        EXPECT_EQ(applyBatch(runtime, std::string(R"([[0, 1, ")") + type + R"("]])"), ReturnCode::unknownNodeType) << type;
    }
}

// expected is the code applyBatch returns. When it is 0, the value must end up recorded; any other
// code must leave it unrecorded.
TEST(BuiltinNodeTypes, PropertiesAreCheckedBeforeTheyAreRecorded)
{
    const struct {
        const char* type;
        const char* key;
        const char* value;  // JSON
        int expected;
    } cases[] = {
        {"seq", "seq", R"("x")", 5},        {"seq", "seq", R"([1, "a"])", 5},   {"seq", "offset", "-1", 6},
        {"seq", "offset", R"("1")", 5},     {"seq", "hold", "1", 5},            {"seq", "loop", "null", 5},
        {"seq", "seq", "[]", 0},            {"seq", "anything", R"("x")", 0},   {"seq2", "seq", "{}", 5},
        {"seq2", "offset", "-0.5", 6},      {"sparseq", "seq", R"([{"value": 1}])", 5},
        {"sparseq", "seq", R"([{"value": 1, "tickTime": "2"}])", 5},          {"sparseq", "seq", "[]", 0},
        {"sparseq", "loop", "null", 0},     {"sparseq", "loop", "false", 0},    {"sparseq", "loop", "[0, 4]", 0},
        {"sparseq", "loop", "true", 5},     {"sparseq", "loop", "[0]", 5},      {"sparseq", "follow", "0", 5},
        {"sparseq", "interpolate", "true", 5},                                  {"sparseq", "tickInterval", "-1", 6},
        {"sparseq2", "seq", "[]", 6},       {"sparseq2", "seq", R"([{"time": 1, "value": 2}])", 0},
        {"sparseq2", "interpolate", R"("1")", 5},                               {"maxhold", "hold", R"("1")", 5},
        {"maxhold", "hold", "-1", 6},       {"once", "arm", "1", 5},            {"rand", "seed", R"("1")", 5},
        {"delay", "size", "-1", 6},         {"delay", "size", R"("4")", 5},     {"delay", "size", "1e12", 6},
        {"sdelay", "size", "-1", 6},        {"mm1p", "mode", "1", 5},           {"mm1p", "mode", R"("nope")", 0},
        {"svf", "mode", "true", 5},         {"svfshelf", "mode", "null", 5},    {"tapIn", "name", "1", 5},
        {"tapOut", "name", "null", 5},      {"sample", "path", "1", 5},         {"sample", "path", R"("missing")", 6},
        {"sample", "path", R"("loaded")", 0},                                   {"sample", "mode", "2", 5},
        {"sample", "startOffset", "-1", 6}, {"sample", "stopOffset", R"("3")", 5},
        {"table", "path", R"("missing")", 6},                                   {"mc.table", "path", "[]", 5},
        {"sampleseq", "seq", "[]", 6},      {"sampleseq", "duration", "0", 6},  {"sampleseq", "duration", R"("1")", 5},
        {"mc.sampleseq", "path", R"("missing")", 6},                            {"mc.sampleseq", "seq", R"([{"time": 0}])", 5},
        {"sampleseq2", "shift", "-30", 0},  {"sampleseq2", "shift", R"("7")", 5}, {"sampleseq2", "stretch", "0.25", 0},
        {"sampleseq2", "stretch", "4.5", 6}, {"mc.sampleseq2", "stretch", "0.2", 6}, {"mc.sampleseq2", "stretch", "true", 5},
        {"mc.sampleseq2", "duration", "-1", 6},                                 {"sampleseq", "stretch", "9", 0},
        {"scope", "size", "100", 6},        {"scope", "size", "9000", 6},       {"scope", "size", R"("512")", 5},
        {"scope", "channels", "5", 6},      {"scope", "channels", "-1", 6},     {"scope", "name", "3", 5},
        {"meter", "name", "3", 0},          {"snapshot", "name", "null", 0},    {"capture", "name", "[1]", 0},
    };
    for (const auto& c : cases) {
        Runtime runtime(48000.0, 64);
        // The "loaded" resource exists so that cases naming it differ from cases naming "missing".
        addResource(runtime, "loaded", {{1, 2, 3}});
        // Creation must succeed first, so any non-zero result below comes from the property alone.
        ASSERT_EQ(applyBatch(runtime, std::string(R"([[0, 1, ")") + c.type + R"("]])"), 0) << c.type;
        // For example [[3, 1, "offset", -1]]: set "offset" on node 1 to -1.
        const std::string batch = std::string(R"([[3, 1, ")") + c.key + R"(", )" + c.value + "]]";
        EXPECT_EQ(applyBatch(runtime, batch), c.expected) << c.type << " " << batch;
        const auto& recorded = runtime.getNode(1)->getProperties();
        // The value text is parsed as the single element of an array, giving a js::Value to
        // compare with the recorded one.
        const js::Value value = js::parseJSON(std::string("[") + c.value + "]").getArray()[0];
        if (c.expected == 0) {
            EXPECT_EQ(recorded.at(c.key), value) << c.type << " " << batch;
        } else if (recorded.contains(c.key)) {
            EXPECT_NE(recorded.at(c.key), value) << c.type << " " << batch << ": a rejected value is not recorded";
        }
    }
}

// No audio is processed between batches, so every value queued for the audio thread stays queued
// while the next one is sent.
TEST(BuiltinNodeTypes, PropertiesThatTravelToTheAudioThreadNeverRunOutOfRoom)
{
    // Values for the audio thread while it renders nothing (a host that stopped calling process): a
    // batch of many never stops half-applied, whatever the audio thread has taken so far.
    const struct {
        const char* type;
        const char* key;
        const char* value;  // JSON
    } cases[] = {
        {"seq", "seq", "[1, 2]"},
        {"seq2", "seq", "[3]"},
        {"sparseq", "seq", R"([{"value": 1, "tickTime": 0}])"},
        {"sparseq", "loop", "[0, 4]"},
        {"sparseq2", "seq", R"([{"value": 1, "time": 0}])"},
        {"sample", "path", R"("loaded")"},
        {"table", "path", R"("loaded")"},
        {"mc.table", "path", R"("loaded")"},
        {"sampleseq", "seq", R"([{"value": 1, "time": 0}])"},
        {"sampleseq", "path", R"("loaded")"},
        {"mc.sampleseq2", "path", R"("loaded")"},
        {"tapIn", "name", R"("t")"},
        {"tapOut", "name", R"("t")"},
        {"delay", "size", "100"},
        {"sdelay", "size", "10"},
    };
    for (const auto& c : cases) {
        Runtime runtime(48000.0, 64);
        addResource(runtime, "loaded", {{1, 2, 3}});
        ASSERT_EQ(applyBatch(runtime, std::string(R"([[0, 1, ")") + c.type + R"("]])"), 0) << c.type;
        std::string batch = "[";
        // 40 identical set-property instructions, separated by commas after the first, all in one
        // batch.
        for (int i = 0; i < 40; ++i)
            batch += std::string(i > 0 ? ", " : "") + R"([3, 1, ")" + c.key + R"(", )" + c.value + "]";
        batch += "]";
        // A result of 0 means all 40 instructions applied, not just the ones that fit before space
        // ran out.
        EXPECT_EQ(applyBatch(runtime, batch), 0) << c.type << " " << c.key;
    }
}

// Every registered type is created in a single runtime, with ids 1..N in table order.
TEST(BuiltinNodeTypes, MultichannelNodesHaveTwoOutputsAndEveryOtherOne)
{
    Runtime runtime(48000.0, 64);
    const auto& names = runtime.getNodeTypeNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(applyBatch(runtime, R"([[0, )" + std::to_string(i + 1) + R"(, ")" + names[i] + R"("]])"), 0) << names[i];
        // Only names beginning with "mc." are expected to have 2 output channels; all other types
        // must have exactly 1.
        const bool multichannel = names[i].starts_with("mc.");
        EXPECT_EQ(runtime.getNode(static_cast<NodeId>(i + 1))->getNumOutputChannels(), multichannel ? 2u : 1u) << names[i];
    }
}
