// Render cost of every built-in node type at 48 kHz / 512, in ns per sample: 32 nodes of each type run
// on the same sources as in the real-time safety test (a pulse train, a time ramp, a sine), each on a
// root of its own; the cost of the sources and 32 roots alone is measured in the same run and taken off.

#include "elem/NodeTypeSetups.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 48000.0;
constexpr std::size_t blockSize = 512;
constexpr int copies = 32;

// A runtime with the sources and 32 roots: on nodes of the given type, or on the sine without one.
std::unique_ptr<Runtime> makeRuntime(const std::string& type)
{
    auto runtime = std::make_unique<Runtime>(sampleRate, static_cast<int>(blockSize));
    addResource(*runtime, "buffer", {noise(48000, 1), noise(48000, 2)});
    GraphBatch graph;
    const NodeTypeSources sources(graph);
    for (int i = 0; i < copies; ++i) {
        if (type.empty()) {
            graph.root(sources.audio, 0);
            continue;
        }
        js::Object props = propsFor(type);
        if (type == "tapIn" || type == "tapOut")
            props.insert_or_assign("name", "tap" + std::to_string(i));
        const NodeId node = graph.node(type, props, sources.childrenFor(type));
        graph.root(node, 0);
        if (type.starts_with("mc."))
            graph.root({node, 1}, 1);
    }
    graph.applyTo(*runtime);
    return runtime;
}

// Mean ns per block over about a fifth of a second of rendering, after a warm-up.
double nsPerBlock(Runtime& runtime)
{
    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[] = {left.data(), right.data()};
    for (int i = 0; i < 20; ++i)
        runtime.process(nullptr, 0, outputs, 2, blockSize, nullptr);
    using Clock = std::chrono::steady_clock;
    int blocks = 0;
    const auto start = Clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(200)) {
        for (int i = 0; i < 20; ++i)
            runtime.process(nullptr, 0, outputs, 2, blockSize, nullptr);
        blocks += 20;
        now = Clock::now();
    }
    return std::chrono::duration<double, std::nano>(now - start).count() / blocks;
}

}  // namespace

int main()
{
    const double sourcesOnly = nsPerBlock(*makeRuntime(""));
    std::printf("sources and roots alone: %.2f ns per sample\n\n%-16s %s\n", sourcesOnly / blockSize, "node type", "ns per sample per node");
    const Runtime names(sampleRate, static_cast<int>(blockSize));
    for (const std::string& type : names.getNodeTypeNames()) {
        auto runtime = makeRuntime(type);
        std::printf("%-16s %8.2f\n", type.c_str(), std::max(0.0, nsPerBlock(*runtime) - sourcesOnly) / blockSize / copies);
    }
    return 0;
}
