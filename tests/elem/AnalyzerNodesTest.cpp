#include "RenderHelpers.h"

using namespace elem;
using namespace elem::test;

namespace {

// An analyzer over host inputs, with a "name", heard on channel 0.
std::unique_ptr<Runtime> analyzer(const char* type, js::Object props, std::size_t numInputs, int blockSize = 64)
{
    return runtimeForNode(type, props, numInputs, 1000.0, blockSize);
}

}  // namespace

TEST(AnalyzerNodes, MeterReportsTheLatestBlocksExtremes)
{
    auto runtime = analyzer("meter", {{"name", "m"}}, 1, 4);
    render(*runtime, 8, {4}, {{9, -9, 0, 0, 4, 7, 5, 6}});
    EXPECT_EQ(collectEvents(*runtime), (std::vector<Event> {{"meter", R"({"max": 7.0, "min": 4.0, "source": "m"})"}}));
    EXPECT_TRUE(collectEvents(*runtime).empty());
}

TEST(AnalyzerNodes, SnapshotSamplesOnTriggerEdgesAndPassesItsSignalThrough)
{
    auto runtime = analyzer("snapshot", {}, 2);
    const Signal out = render(*runtime, 6, {6}, {{0, 1, 1, 0, 1, 1}, {10, 11, 12, 13, 14, 15}})[0];
    EXPECT_EQ(out, (Signal {10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(collectEvents(*runtime), (std::vector<Event> {{"snapshot", R"({"data": 14.0, "source": null})"}}));
    render(*runtime, 6, {6}, {Signal(6, 1.0f), Signal(6, 0.0f)});
    EXPECT_TRUE(collectEvents(*runtime).empty()) << "no edge, no event";
}

TEST(AnalyzerNodes, ScopeEmitsTheOldestFramesOnceMoreThanItsSizeAreWaiting)
{
    auto runtime = analyzer("scope", {{"size", 256}, {"channels", 2}, {"name", "s"}}, 2);
    const Signal first = ramp(1000);
    const Signal second = ramp(1000, 0.0f, -1.0f);
    render(*runtime, 256, {64}, {first, second});
    EXPECT_TRUE(collectEvents(*runtime).empty()) << "exactly size frames are not enough";

    std::vector<js::Value> payloads;
    render(*runtime, 64, {64}, {ramp(64, 256.0f), ramp(64, -256.0f, -1.0f)});
    runtime->processQueuedEvents([&](const std::string& type, js::Value payload) {
        EXPECT_EQ(type, "scope");
        payloads.push_back(std::move(payload));
    });
    ASSERT_EQ(payloads.size(), 1u);
    const js::Object& event = payloads[0].getObject();
    EXPECT_EQ(event.at("source"), js::Value("s"));
    const js::Array& data = event.at("data").getArray();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].getFloat32Array(), js::Float32Array(first.begin(), first.begin() + 256));
    EXPECT_EQ(data[1].getFloat32Array(), js::Float32Array(second.begin(), second.begin() + 256));
    EXPECT_TRUE(collectEvents(*runtime).empty()) << "64 frames left";

    // No channels: an empty list, still consuming the frames.
    auto none = analyzer("scope", {{"channels", 0}}, 1);
    render(*none, 600, {64}, {first});
    EXPECT_EQ(collectEvents(*none), (std::vector<Event> {{"scope", R"({"data": [], "source": null})"}}));

    // At most 8191 frames wait, so a size of 8191 never emits.
    auto full = analyzer("scope", {{"size", 8191}}, 1);
    render(*full, 9000, {64}, {ramp(9000)});
    EXPECT_TRUE(collectEvents(*full).empty());
}

TEST(AnalyzerNodes, CaptureEmitsEachRecordingOnceTheGateFalls)
{
    auto runtime = analyzer("capture", {{"name", "cap"}}, 2, 4);
    const Signal x = ramp(16);
    const Signal open {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    render(*runtime, 6, {4}, {open, x});
    EXPECT_TRUE(collectEvents(*runtime).empty()) << "the gate is still open";
    const Signal out = render(*runtime, 10, {4}, {Signal(open.begin() + 6, open.end()), Signal(x.begin() + 6, x.end())})[0];
    EXPECT_EQ(out, Signal(x.begin() + 6, x.end())) << "passes its signal through";
    EXPECT_EQ(collectEvents(*runtime), (std::vector<Event> {{"capture", R"({"data": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0], "source": "cap"})"}}));

    // Two gate periods between collections arrive as one; a fall to a non-zero gate ends one recording
    // and starts the next on the same sample, which waits for its own fall.
    render(*runtime, 10, {3}, {{1, 1, 0, 2, 0, 3, 3, 1, 1, 1}, ramp(10, 10.0f)});
    EXPECT_EQ(collectEvents(*runtime), (std::vector<Event> {{"capture", R"({"data": [10.0, 11.0, 13.0, 15.0, 16.0], "source": "cap"})"}}));
    render(*runtime, 2, {2}, {{1, 0}, {20, 21}});
    EXPECT_EQ(collectEvents(*runtime), (std::vector<Event> {{"capture", R"({"data": [17.0, 18.0, 19.0, 20.0], "source": "cap"})"}}));
}
