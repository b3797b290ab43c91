#pragma once

// Small helpers for node tests: build instruction batches in C++, feed test signals in as host inputs
// (childless "in" nodes read them), render in chosen block splits and collect events.

#include "elem/Json.h"
#include "elem/ReturnCode.h"
#include "elem/Runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace elem::test {

using Signal = std::vector<float>;
using Splits = std::vector<std::size_t>;

inline int applyBatch(Runtime& runtime, std::string_view batch)
{
    return runtime.applyInstructions(js::parseJSON(batch).getArray());
}

// One output of a node, as a child edge.
struct Output {
    Output(NodeId id, int channel = 0) : node(id), channel(channel) {}
    NodeId node;
    int channel;
};

// Builds one batch: every node with its properties and children, then roots (fade-in 0, so they are
// heard at full gain from the first sample), activation and commit.
class GraphBatch {
public:
    NodeId node(std::string_view type, js::Object props = {}, std::vector<Output> children = {})
    {
        const NodeId id = nextId++;
        creates.push_back(js::Array {0, id, std::string(type)});
        for (auto& [key, value] : props)
            properties.push_back(js::Array {3, id, key, value});
        for (const Output& child : children)
            edges.push_back(js::Array {2, id, child.node, child.channel});
        return id;
    }
    // A node without properties.
    NodeId op(std::string_view type, std::vector<Output> children) { return node(type, {}, std::move(children)); }

    // A host input, read by a childless "in" node.
    NodeId input(int channel) { return node("in", {{"channel", channel}}); }
    NodeId constant(double value) { return node("const", {{"value", value}}); }

    NodeId root(Output child, int channel = 0)
    {
        const NodeId id = node("root", {{"channel", channel}, {"fadeInMs", 0}}, {child});
        roots.push_back(id);
        return id;
    }

    js::Array instructions() const
    {
        js::Array all;
        all.insert(all.end(), creates.begin(), creates.end());
        all.insert(all.end(), edges.begin(), edges.end());
        all.insert(all.end(), properties.begin(), properties.end());
        js::Array ids;
        for (const NodeId id : roots)
            ids.emplace_back(id);
        all.push_back(js::Array {4, std::move(ids)});
        all.push_back(js::Array {5});
        return all;
    }

    // Applies the batch and expects it to succeed.
    void applyTo(Runtime& runtime) const { ASSERT_EQ(runtime.applyInstructions(instructions()), ReturnCode::ok) << js::serialize(instructions()); }

private:
    NodeId nextId = 1;
    js::Array creates, edges, properties;
    std::vector<NodeId> roots;
};

// Renders numSamples in blocks of the given sizes (the last size repeats), with the given host inputs,
// into numOutputs channels.
inline std::vector<Signal> render(Runtime& runtime, std::size_t numSamples, const Splits& blocks, const std::vector<Signal>& inputs = {},
                                  std::size_t numOutputs = 1)
{
    std::vector<Signal> out(numOutputs, Signal(numSamples, 0.0f));
    std::vector<const float*> in(inputs.size());
    std::vector<float*> outPointers(numOutputs);
    std::size_t done = 0;
    for (std::size_t b = 0; done < numSamples; ++b) {
        const std::size_t n = std::min(blocks[std::min(b, blocks.size() - 1)], numSamples - done);
        for (std::size_t c = 0; c < inputs.size(); ++c)
            in[c] = inputs[c].data() + done;
        for (std::size_t c = 0; c < numOutputs; ++c)
            outPointers[c] = out[c].data() + done;
        runtime.process(in.data(), in.size(), outPointers.data(), numOutputs, n, nullptr);
        done += n;
    }
    return out;
}

inline Signal renderOne(Runtime& runtime, std::size_t numSamples, const std::vector<Signal>& inputs = {})
{
    return render(runtime, numSamples, {numSamples}, inputs)[0];
}

// Block sizes from 1 to maxBlock, from a fixed seed.
inline Splits randomSplits(std::size_t numSamples, std::size_t maxBlock, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> size(1, maxBlock);
    Splits blocks;
    for (std::size_t done = 0; done < numSamples;) {
        blocks.push_back(std::min(size(generator), numSamples - done));
        done += blocks.back();
    }
    return blocks;
}

// Renders fresh runtimes (from makeRuntime) in one block, sample by sample and in random splits, and
// expects the same samples every time. Returns the one-block render.
template <typename MakeRuntime>
std::vector<Signal> expectSameInEverySplit(MakeRuntime makeRuntime, std::size_t numSamples, const std::vector<Signal>& inputs = {},
                                           std::size_t numOutputs = 1)
{
    std::unique_ptr<Runtime> reference = makeRuntime();
    const auto whole = render(*reference, numSamples, {numSamples}, inputs, numOutputs);
    std::vector<std::pair<std::string, Splits>> splits {{"single samples", {1}}};
    for (const std::uint32_t seed : {1u, 2u, 3u})
        splits.emplace_back("random splits, seed " + std::to_string(seed), randomSplits(numSamples, 97, seed));
    for (const auto& [name, blocks] : splits) {
        std::unique_ptr<Runtime> runtime = makeRuntime();
        const auto split = render(*runtime, numSamples, blocks, inputs, numOutputs);
        for (std::size_t c = 0; c < numOutputs; ++c)
            for (std::size_t i = 0; i < numSamples; ++i)
                if (split[c][i] != whole[c][i] && ! (std::isnan(split[c][i]) && std::isnan(whole[c][i]))) {
                    ADD_FAILURE() << name << ": channel " << c << " differs first at sample " << i << ": " << split[c][i] << " vs "
                                  << whole[c][i] << " in one block";
                    break;
                }
    }
    return whole;
}

using Event = std::pair<std::string, std::string>;  // type, serialised payload

inline std::vector<Event> collectEvents(Runtime& runtime)
{
    std::vector<Event> events;
    runtime.processQueuedEvents([&](const std::string& type, js::Value payload) { events.emplace_back(type, js::serialize(payload)); });
    return events;
}

// Test signals.
inline Signal pulses(std::size_t n, std::size_t period, std::size_t width = 1, std::size_t phase = 0)
{
    Signal s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = (i + period - phase % period) % period < width ? 1.0f : 0.0f;
    return s;
}

inline Signal ramp(std::size_t n, float start = 0.0f, float step = 1.0f)
{
    Signal s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = start + step * static_cast<float>(i);
    return s;
}

inline Signal sine(std::size_t n, double frequency, double sampleRate, double amplitude = 1.0)
{
    Signal s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    return s;
}

inline Signal noise(std::size_t n, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Signal s(n);
    for (auto& v : s)
        v = value(generator);
    return s;
}

inline Signal constantSignal(std::size_t n, float value) { return Signal(n, value); }

// A runtime rendering one node of the given type, fed by host inputs, on output channel 0 (and
// further outputs on further channels).
inline std::unique_ptr<Runtime> runtimeForNode(std::string_view type, const js::Object& props, std::size_t numInputs, double sampleRate = 1000.0,
                                               int blockSize = 64, std::size_t numOutputs = 1)
{
    auto runtime = std::make_unique<Runtime>(sampleRate, blockSize);
    GraphBatch graph;
    std::vector<Output> inputs;
    for (std::size_t k = 0; k < numInputs; ++k)
        inputs.push_back(graph.input(static_cast<int>(k)));
    const NodeId node = graph.node(type, props, inputs);
    for (std::size_t c = 0; c < numOutputs; ++c)
        graph.root({node, static_cast<int>(c)}, static_cast<int>(c));
    graph.applyTo(*runtime);
    return runtime;
}

// Renders one node over its input signals (or numSamples of them without inputs) in one pass.
inline Signal renderNode(std::string_view type, const js::Object& props, const std::vector<Signal>& inputs, std::size_t numSamples = 0,
                         double sampleRate = 1000.0)
{
    const std::size_t n = inputs.empty() ? numSamples : inputs.front().size();
    auto runtime = runtimeForNode(type, props, inputs.size(), sampleRate, 64);
    return render(*runtime, n, {64}, inputs)[0];
}

// The id runtimeForNode gives its node: the "in" nodes come first.
inline NodeId nodeIdAfterInputs(std::size_t numInputs) { return static_cast<NodeId>(numInputs) + 1; }

// Adds a resource of the given channels to the runtime's map.
inline void addResource(Runtime& runtime, const std::string& name, const std::vector<Signal>& channels)
{
    std::vector<BufferView> views;
    for (const auto& c : channels)
        views.emplace_back(c.data(), c.size());
    runtime.getSharedResources().add(name, std::make_shared<AudioBufferResource>(views));
}

}  // namespace elem::test
