#pragma once

// "scope" (x0 .. x3): passes x0 through and records up to four inputs; each event collection emits
// one "scope" event {data: [one Float32Array per channel], source} with the oldest "size" frames
// (256..8192, default 512) of the first "channels" inputs (0..4, default 1), once more than "size"
// frames are waiting. At most 8191 frames wait; a full ring drops its oldest frames for new ones.
//
// Threads: frames cross to the message thread through a MultiChannelRingBuffer; size, channels and
// name are read only on the message thread.

#include "../GraphNode.h"
#include "RingBuffer.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace elem {

class ScopeNode : public GraphNode {
public:
    static constexpr std::size_t maxChannels = 4;
    static constexpr std::size_t ringFrames = 8192;

    // Message thread.
    ScopeNode(NodeId id, double sampleRate, int blockSize) : GraphNode(id, sampleRate, blockSize), framesToMessage(maxChannels, ringFrames)
    {
        ScopeNode::setProperty("channels", js::Value(1));
        ScopeNode::setProperty("size", js::Value(512));
    }

    // Message thread. "size" and "channels": Numbers (5) in range (6); "name": a String (5).
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value) override
    {
        if (key == "size" || key == "channels") {
            if (! value.isNumber())
                return ReturnCode::invalidPropertyType;
            const double number = value.getNumber();
            const bool isSize = key == "size";
            if (! (number >= (isSize ? 256.0 : 0.0) && number <= (isSize ? 8192.0 : static_cast<double>(maxChannels))))
                return ReturnCode::invalidPropertyValue;
            (isSize ? size : channels) = static_cast<std::size_t>(number);
        } else if (key == "name") {
            if (! value.isString())
                return ReturnCode::invalidPropertyType;
        }
        return GraphNode::setProperty(key, value);
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 1) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        std::copy_n(context.inputData[0], n, out);
        framesToMessage.write(context.inputData, std::min(context.numInputChannels, maxChannels), n);
    }

    // Message thread.
    void processEvents(const EventHandler& handler) override
    {
        if (framesToMessage.available() <= size)
            return;
        std::vector<js::Float32Array> data(channels, js::Float32Array(size));
        std::array<float*, maxChannels> pointers {};
        for (std::size_t c = 0; c < channels; ++c)
            pointers[c] = data[c].data();
        if (! framesToMessage.read(pointers.data(), channels, size))
            return;
        js::Array payload;
        for (auto& channel : data)
            payload.emplace_back(std::move(channel));
        handler("scope", js::Object {{"data", std::move(payload)}, {"source", getPropertyOr("name", js::Undefined {})}});
    }

private:
    MultiChannelRingBuffer framesToMessage;
    // Message thread only.
    std::size_t size = 512;
    std::size_t channels = 1;
};

}  // namespace elem
