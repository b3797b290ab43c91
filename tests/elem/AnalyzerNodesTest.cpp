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

    // A block of no samples (hosts do send them) has no extremes to report.
    const float* in[] = {nullptr};
    float out[1] = {};
    float* outs[] = {out};
    runtime->process(in, 1, outs, 1, 0, nullptr);
    EXPECT_TRUE(collectEvents(*runtime).empty());
}

TEST(AnalyzerNodes, AfterAStallOfTheCollectionTheNewestReadingsArrive)
{
    // 40 blocks of a ramp before a collection: the newest block is 156..159.
    auto meter = analyzer("meter", {{"name", "m"}}, 1, 4);
    render(*meter, 160, {4}, {ramp(160)});
    EXPECT_EQ(collectEvents(*meter), (std::vector<Event> {{"meter", R"({"max": 159.0, "min": 156.0, "source": "m"})"}}));

    // 40 trigger edges, the last one on sample 79.
    auto snapshot = analyzer("snapshot", {}, 2);
    render(*snapshot, 80, {64}, {pulses(80, 2, 1, 1), ramp(80)});
    EXPECT_EQ(collectEvents(*snapshot), (std::vector<Event> {{"snapshot", R"({"data": 79.0, "source": null})"}}));

    // 9000 frames into a ring that holds 8191: the oldest waiting frame is frame 809.
    auto scope = analyzer("scope", {{"size", 256}}, 1);
    const Signal frames = ramp(9000);
    render(*scope, 9000, {64}, {frames});
    std::vector<js::Value> payloads;
    scope->processQueuedEvents([&](const std::string&, js::Value payload) { payloads.push_back(std::move(payload)); });
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].getObject().at("data").getArray()[0].getFloat32Array(), js::Float32Array(frames.begin() + 809, frames.begin() + 809 + 256));

    // A recording of 3000 frames into a ring of 1024 (at 1 kHz): its last 1023 frames arrive.
    auto capture = analyzer("capture", {}, 2);
    Signal gate(3001, 1.0f);
    gate.back() = 0.0f;
    render(*capture, 3001, {64}, {gate, ramp(3001)});
    payloads.clear();
    capture->processQueuedEvents([&](const std::string&, js::Value payload) { payloads.push_back(std::move(payload)); });
    ASSERT_EQ(payloads.size(), 1u);
    const Signal recorded = ramp(3000);
    EXPECT_EQ(payloads[0].getObject().at("data").getFloat32Array(), js::Float32Array(recorded.end() - 1023, recorded.end()));

    // The next recording starts cleanly after the gap.
    render(*capture, 4, {4}, {{1, 1, 0, 0}, {5, 6, 7, 8}});
    EXPECT_EQ(collectEvents(*capture), (std::vector<Event> {{"capture", R"({"data": [5.0, 6.0], "source": null})"}}));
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
