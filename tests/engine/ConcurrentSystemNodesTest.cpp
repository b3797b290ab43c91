// The system's node types while another thread renders, as in the plug-in: the message thread changes
// buffers, sequences, tempos and shifts, adds and prunes resources, resets the nodes and collects
// events while the render thread plays under a moving transport. Run under the thread sanitizer (scripts/sanitize.sh),
// this checks every hand-over of these nodes to the audio thread.

#include "elem/RenderHelpers.h"

#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>

#include <atomic>
#include <string>
#include <thread>

using namespace elem;
using namespace elem::test;

TEST(ConcurrentSystemNodes, BuffersSequencesAndTemposCrossWhileAnotherThreadRenders)
{
    Runtime runtime(48000.0, 64);
    korvex::registerSystemNodeTypes(runtime);
    addResource(runtime, "a", {noise(4000, 1), noise(4000, 2)});
    addResource(runtime, "b", {noise(9000, 3), noise(9000, 4)});

    const auto notes = [](int i) {
        return js::Array {js::Object {{"time", 0}, {"value", 1}}, js::Object {{"time", 0.25 + (i % 4) * 0.25}, {"value", 0}},
                          js::Object {{"time", 1.5}, {"value", 1}}};
    };
    GraphBatch graph;
    const NodeId pulse = graph.op("le", {graph.op("phasor", {graph.constant(40)}), graph.constant(0.5)});
    const NodeId sample = graph.node("kxsample", {{"path", "a"}}, {pulse});
    const NodeId seq = graph.node("kxsampleseq", {{"path", "a"}, {"seq", notes(0)}});
    const NodeId stretch = graph.node("kxsampleseqstretch", {{"path", "b"}, {"seq", notes(1)}, {"sampleBpm", 120}});
    graph.root(graph.op("add", {sample, seq, Output(stretch, 0)}));
    graph.root(Output(stretch, 1), 1);
    graph.applyTo(runtime);

    std::atomic<bool> running {true};
    std::atomic<int> blocks {0};
    std::thread audio([&] {
        korvex::TransportContext transport {120.0, 0.0, true};
        std::vector<Signal> out(2, Signal(128));
        float* pointers[] = {out[0].data(), out[1].data()};
        for (int block = 0; running.load(std::memory_order_relaxed); ++block) {
            // Blocks longer than the block size render in pieces; the transport jumps now and then.
            transport.positionBeats = block % 50 == 49 ? 0.0 : transport.positionBeats + 128.0 / 48000.0 * 2.0;
            transport.playing = block % 97 != 0;
            runtime.process(nullptr, 0, pointers, 2, 128, &transport);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    auto& resources = runtime.getSharedResources();
    // The page keeps loading what it names: held here, the buffers survive every prune.
    const SharedResourcePtr keep[] = {resources.get("a"), resources.get("b")};
    std::size_t events = 0;
    for (int i = 0; i < 200 || (blocks.load(std::memory_order_relaxed) < 200 && i < 1000000); ++i) {
        if (i % 25 == 0)
            addResource(runtime, std::string("c").append(std::to_string(i)), {noise(500, 5), noise(500, 6)});
        // However far behind the audio thread is, every value is taken.
        const int codes[] = {
            runtime.getNode(sample)->setProperty("path", i % 2 ? "a" : "b", resources),
            runtime.getNode(seq)->setProperty("seq", notes(i), resources),
            runtime.getNode(seq)->setProperty("path", i % 3 ? "b" : "a", resources),
            runtime.getNode(seq)->setProperty("sampleBpm", 90 + i % 60, resources),
            runtime.getNode(stretch)->setProperty("seq", notes(i + 1), resources),
            runtime.getNode(stretch)->setProperty("shift", i % 13 - 6, resources),
            runtime.getNode(stretch)->setProperty("sampleBpm", 100 + i % 40, resources),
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
