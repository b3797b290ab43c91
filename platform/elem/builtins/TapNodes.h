#pragma once

// Feedback taps: "tapOut" (x) passes x through and, once every root has rendered the block, writes it
// into the tap buffer named by its "name"; "tapIn" reads that buffer. A tapIn therefore hears its
// tapOut exactly one block later, which is what lets a graph feed back into itself without a cycle.
//
// Tap buffers are shared resources (one channel, one block long) created by whichever tap names them
// first. A name already taken by a resource that is not a tap buffer (a loaded sample) is refused
// with 6, so a tap never writes into audio the page loaded.
//
// Threads: the buffer reference travels to the audio thread through an AudioHandOver. Both the
// tapOut's promotion and every tapIn run on the audio thread, so the buffer contents need no
// further synchronisation.

#include "../GraphNode.h"
#include "AudioHandOver.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace elem {

// A tap buffer: written in place on the audio thread by the tapOut nodes of its name.
class TapBufferResource : public AudioBufferResource {
public:
    explicit TapBufferResource(std::size_t numSamples) : AudioBufferResource(1, numSamples) {}
};

namespace detail {

struct TapHandle {
    std::shared_ptr<const TapBufferResource> buffer;
};

// Message thread. The tap buffer under name, created when absent; null when the name belongs to a
// resource of another kind.
inline std::shared_ptr<const TapBufferResource> findOrCreateTapBuffer(SharedResourceMap& resources, const std::string& name, int blockSize)
{
    if (const SharedResourcePtr existing = resources.get(name))
        return std::dynamic_pointer_cast<const TapBufferResource>(existing);
    auto buffer = std::make_shared<const TapBufferResource>(static_cast<std::size_t>(std::max(0, blockSize)));
    resources.add(name, buffer);
    return buffer;
}

// Message thread. Validates "name" and sends its tap buffer; 5 for a non-String, 6 for a name taken
// by another kind of resource.
inline int sendTapBuffer(AudioHandOver<TapHandle>& handOver, SharedResourceMap& resources, const js::Value& value, int blockSize)
{
    if (! value.isString())
        return ReturnCode::invalidPropertyType;
    auto buffer = findOrCreateTapBuffer(resources, value.getString(), blockSize);
    if (! buffer)
        return ReturnCode::invalidPropertyValue;
    auto handle = handOver.acquire();
    handle->buffer = std::move(buffer);
    handOver.send(std::move(handle));
    return ReturnCode::ok;
}

}  // namespace detail

class TapOutNode : public GraphNode {
public:
    // Message thread.
    TapOutNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode(id, sampleRate, blockSize), rtBlock(static_cast<std::size_t>(std::max(0, blockSize)), 0.0f)
    {
    }

    // Message thread. "name": a String (5) not taken by another kind of resource (6).
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value, SharedResourceMap& resources) override
    {
        if (key == "name")
            if (const int code = detail::sendTapBuffer(taps, resources, value, getBlockSize()); code != ReturnCode::ok)
                return code;
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { taps.releaseStale(); }

    // Audio thread. Passes x through and keeps it for promote.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = std::min(context.numSamples, rtBlock.size());
        if (context.numInputChannels < 1)
            std::fill_n(rtBlock.data(), n, 0.0f);  // a tap with nothing to send feeds back silence
        else
            std::copy_n(context.inputData[0], n, rtBlock.data());
        std::copy_n(rtBlock.data(), n, out);
        std::fill(out + n, out + context.numSamples, 0.0f);
        rtStored = n;
    }

    // Audio thread, after every root of the render sequence has rendered: writes the kept block into
    // the tap buffer. The render sequence calls it for roots that are still fading in or sounding.
    void promote(std::size_t numSamples) noexcept
    {
        taps.receive(rtTap);
        if (! rtTap || ! rtTap->buffer)
            return;
        float* destination = rtTap->buffer->getWritableChannelData(0);
        const std::size_t n = std::min({numSamples, rtStored, rtTap->buffer->numSamples()});
        if (destination != nullptr)
            std::copy_n(rtBlock.data(), n, destination);
    }

private:
    AudioHandOver<detail::TapHandle> taps;

    // Audio thread only.
    const detail::TapHandle* rtTap = nullptr;
    std::vector<float> rtBlock;  // the last block processed
    std::size_t rtStored = 0;
};

class TapInNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Message thread.
    using GraphNode::setProperty;
    int setProperty(std::string_view key, const js::Value& value, SharedResourceMap& resources) override
    {
        if (key == "name")
            if (const int code = detail::sendTapBuffer(taps, resources, value, getBlockSize()); code != ReturnCode::ok)
                return code;
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override { taps.releaseStale(); }

    // Audio thread. The tap buffer as the previous block left it; silence without a name.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        taps.receive(rtTap);
        if (! rtTap || ! rtTap->buffer) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const BufferView tap = rtTap->buffer->getChannelData(0);
        const std::size_t available = std::min(n, tap.size());
        std::copy_n(tap.data(), available, out);
        std::fill(out + available, out + n, 0.0f);
    }

private:
    AudioHandOver<detail::TapHandle> taps;
    const detail::TapHandle* rtTap = nullptr;  // audio thread only
};

}  // namespace elem
