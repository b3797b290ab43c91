// The runtime's render path stays free of allocation, frees and locks with every built-in node type,
// while properties that travel to the audio thread (sequences, resources, taps, delay lines, seeds)
// change between blocks and events are collected.

#include "RealtimeProbe.h"
#include "elem/NodeTypeSetups.h"
#include "elem/RenderHelpers.h"

#include <string>

using namespace elem;
using namespace elem::test;

namespace {

void expectRealtimeSafe(Runtime& runtime, std::size_t numSamples)
{
    std::vector<Signal> out(2, Signal(numSamples));
    float* pointers[] = {out[0].data(), out[1].data()};
    const korvex::test::RealtimeCounts counts = korvex::test::countDuring([&] { runtime.process(nullptr, 0, pointers, 2, numSamples, nullptr); });
    EXPECT_EQ(counts.allocations, 0u) << numSamples;
    EXPECT_EQ(counts.deallocations, 0u) << numSamples;
    EXPECT_EQ(counts.locks, 0u) << numSamples;
    EXPECT_EQ(counts.blockingCalls, 0u) << numSamples;
}

}  // namespace

TEST(BuiltinNodesRealtime, RenderingEveryNodeTypeNeitherAllocatesNorFreesNorLocks)
{
    Runtime runtime(48000.0, 256);
    addResource(runtime, "buffer", {noise(5000, 1), noise(5000, 2)});
    addResource(runtime, "other", {noise(3000, 3)});

    GraphBatch graph;
    const NodeTypeSources sources(graph);
    std::vector<NodeId> nodes;
    for (const std::string& type : runtime.getNodeTypeNames()) {
        const NodeId node = graph.node(type, propsFor(type), sources.childrenFor(type));
        graph.root(node, 0);
        if (type.starts_with("mc."))
            graph.root({node, 1}, 1);
        nodes.push_back(node);
    }
    graph.applyTo(runtime);

    expectRealtimeSafe(runtime, 256);  // adopts the render sequence and every node's first objects
    runtime.processQueuedEvents([](const std::string&, js::Value) {});

    // New objects for the audio thread to adopt, and a reset for the sample player.
    const auto& names = runtime.getNodeTypeNames();
    auto set = [&](const std::string& type, const char* key, js::Value value) {
        const auto index = static_cast<std::size_t>(std::find(names.begin(), names.end(), type) - names.begin());
        ASSERT_EQ(runtime.getNode(nodes[index])->setProperty(key, value, runtime.getSharedResources()), 0) << type << " " << key;
    };
    for (int round = 0; round < 3; ++round) {
        set("seq", "seq", js::Array {4, 5, 6, round});
        set("seq2", "seq", js::Array {round});
        set("sparseq", "seq", events("tickTime"));
        set("sparseq", "loop", js::Null {});
        set("sparseq2", "seq", events("time"));
        set("sample", "path", round % 2 ? "buffer" : "other");
        set("table", "path", "other");
        set("mc.sampleseq", "path", "other");
        set("mc.sampleseq", "duration", 2 + round);
        set("mc.sampleseq2", "shift", -7 + round);
        set("sampleseq2", "stretch", 0.25 + round);
        set("tapIn", "name", round % 2 ? "tap" : "elsewhere");
        set("delay", "size", 50 + round);
        set("sdelay", "size", 20 + round);
        set("rand", "seed", round);
        set("once", "arm", true);
        runtime.resetAllNodes();
        runtime.pruneSharedResources();

        for (const std::size_t n : {256u, 1u, 100u, 0u, 1024u})
            expectRealtimeSafe(runtime, n);
        runtime.processQueuedEvents([](const std::string&, js::Value) {});
    }

    // Every root fades out.
    ASSERT_EQ(applyBatch(runtime, "[[4, []], [5]]"), 0);
    for (int i = 0; i < 8; ++i)
        expectRealtimeSafe(runtime, 256);
    runtime.gc();
}
