#pragma once

// "table" (position 0..1) and "mc.table" (the same, two outputs): read the resource named by "path"
// at a position clamped to [0, 1] across its length, with linear interpolation. "table" reads
// channel 0; "mc.table" feeds output j from channel j, and a channel the resource lacks is silence.
//
// Threads: the resource travels through an AudioHandOver.

#include "../GraphNode.h"
#include "ResourceHandOver.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace elem {

template <std::size_t NumOutputs>
class BufferTableNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    std::size_t getNumOutputChannels() const override { return NumOutputs; }

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value, SharedResourceMap& resources) override
    {
        if (key == "path")
            if (const int code = sendResource(buffers, resources, value); code != ReturnCode::ok)
                return code;
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { buffers.releaseStale(); }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        const std::size_t n = context.numSamples;
        buffers.receive(rtBuffer);
        const bool playing = context.numInputChannels >= 1 && rtBuffer && rtBuffer->resource;
        for (std::size_t c = 0; c < context.numOutputChannels; ++c) {
            float* out = context.outputData[c];
            const BufferView samples = playing ? rtBuffer->resource->getChannelData(c) : BufferView {};
            if (samples.empty()) {
                std::fill_n(out, n, 0.0f);
                continue;
            }
            const float* position = context.inputData[0];
            const std::size_t length = samples.size();
            for (std::size_t i = 0; i < n; ++i) {
                // NaN reads the first sample.
                const float p = position[i] > 0.0f ? std::min(position[i], 1.0f) * static_cast<float>(length - 1) : 0.0f;
                const std::size_t k = std::min(static_cast<std::size_t>(p), length - 1);
                const float frac = p - static_cast<float>(k);
                const float a = samples[k];
                const float b = samples[(k + 1) % length];
                out[i] = a + frac * (b - a);
            }
        }
    }

private:
    AudioHandOver<ResourceHandle> buffers;
    const ResourceHandle* rtBuffer = nullptr;  // audio thread only
};

class TableNode : public BufferTableNode<1> {
public:
    using BufferTableNode::BufferTableNode;
};

class StereoTableNode : public BufferTableNode<2> {
public:
    using BufferTableNode::BufferTableNode;
};

}  // namespace elem
