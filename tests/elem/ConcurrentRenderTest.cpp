// The message thread changes node properties and collects events while another thread renders, as in
// the plug-in. Run under the thread sanitizer, this checks every hand-over to the audio thread.

#include "RenderHelpers.h"

#include <atomic>
#include <thread>

using namespace elem;
using namespace elem::test;

TEST(ConcurrentRender, PropertiesAndEventsCrossWhileAnotherThreadRenders)
{
    Runtime runtime(48000.0, 64);
    addResource(runtime, "a", {noise(500, 1), noise(500, 2)});
    addResource(runtime, "b", {noise(700, 3)});

    GraphBatch graph;
    const NodeId pulse = graph.op("le", {graph.op("phasor", {graph.constant(300)}), graph.constant(0.5)});
    const NodeId time = graph.op("phasor", {graph.constant(20)});
    const NodeId seq = graph.node("seq", {{"seq", js::Array {1, 2}}}, {pulse});
    const NodeId sparseq = graph.node("sparseq", {{"seq", js::Array {js::Object {{"tickTime", 0}, {"value", 1}}}}}, {pulse});
    const NodeId sample = graph.node("sample", {{"path", "a"}}, {pulse});
    const NodeId sampleseq = graph.node("mc.sampleseq", {{"path", "a"}, {"duration", 1}, {"seq", js::Array {js::Object {{"time", 0}, {"value", 1}}}}}, {time});
    const NodeId delay = graph.node("delay", {{"size", 64}}, {graph.constant(10), graph.constant(0.3), seq});
    const NodeId rand = graph.node("rand", {{"seed", 1}});
    const NodeId tapIn = graph.node("tapIn", {{"name", "t"}});
    const NodeId mix = graph.op("add", {seq, sparseq, sample, Output(sampleseq, 1), delay, rand, tapIn});
    const NodeId tapOut = graph.node("tapOut", {{"name", "t"}}, {graph.op("mul", {graph.constant(0.1), mix})});
    graph.root(graph.node("meter", {{"name", "m"}}, {graph.node("scope", {{"size", 256}}, {graph.node("snapshot", {}, {pulse, graph.node("capture", {}, {pulse, mix})})})}));
    graph.root(tapOut, 1);
    graph.applyTo(runtime);

    std::atomic<bool> running {true};
    std::atomic<int> blocks {0};
    std::thread audio([&] {
        std::vector<Signal> out(2, Signal(96));
        float* pointers[] = {out[0].data(), out[1].data()};
        while (running.load(std::memory_order_relaxed)) {
            runtime.process(nullptr, 0, pointers, 2, 96, nullptr);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    auto& resources = runtime.getSharedResources();
    // The page keeps loading what it names: held here, the buffers survive every prune.
    const SharedResourcePtr keep[] = {resources.get("a"), resources.get("b")};
    std::size_t events = 0;
    // At least 300 rounds, and on until the audio thread has rendered a few hundred blocks meanwhile.
    for (int i = 0; i < 300 || (blocks.load(std::memory_order_relaxed) < 300 && i < 1000000); ++i) {
        // However far behind the audio thread is, every value is taken.
        const int codes[] = {
            runtime.getNode(seq)->setProperty("seq", js::Array {i, i + 1}, resources),
            runtime.getNode(sparseq)->setProperty("loop", js::Array {0, 1 + i % 4}, resources),
            runtime.getNode(sample)->setProperty("path", i % 2 ? "a" : "b", resources),
            runtime.getNode(sampleseq)->setProperty("duration", 1 + i % 3, resources),
            runtime.getNode(delay)->setProperty("size", 32 + i % 64, resources),
            runtime.getNode(rand)->setProperty("seed", i, resources),
            runtime.getNode(tapIn)->setProperty("name", i % 2 ? "t" : "u", resources),
        };
        for (const int code : codes)
            EXPECT_EQ(code, ReturnCode::ok);
        if (i % 10 == 0)
            runtime.resetAllNodes();
        if (i % 25 == 12)
            runtime.pruneSharedResources();  // lets go of what the audio thread has moved past
        runtime.processQueuedEvents([&](const std::string&, js::Value) { ++events; });
        std::this_thread::yield();
    }
    running = false;
    audio.join();
    runtime.processQueuedEvents([&](const std::string&, js::Value) { ++events; });
    EXPECT_GT(events, 0u);
}
