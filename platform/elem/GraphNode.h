#pragma once

// The base of every node type the runtime renders.
//
// Threads: construction, properties and processEvents run on the message thread; process and reset
// follow the rules of each node type (process on the audio thread: no locks, no allocation, no logging).
// Values a node's process reads cross over through atomics or a hand-over, never through the property
// record, which belongs to the message thread.

#include "ReturnCode.h"
#include "SharedResource.h"
#include "Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace elem {

using NodeId = std::int32_t;

// What a node's process step receives for one block.
struct BlockContext {
    const float* const* inputData;  // one buffer per input (child edge), in child order
    std::size_t numInputChannels;
    float* const* outputData;  // one buffer per output channel; the node writes every sample
    std::size_t numOutputChannels;
    std::size_t numSamples;  // never above the runtime's block size
    void* userData;          // the pointer handed to Runtime::process
    bool active;             // whether the owning root was active when the render sequence was built
};

using EventHandler = std::function<void(const std::string& type, js::Value payload)>;

class GraphNode {
public:
    GraphNode(NodeId id, double sampleRate, int blockSize) : nodeId(id), sampleRate(sampleRate), blockSize(blockSize) {}
    virtual ~GraphNode() = default;

    GraphNode(const GraphNode&) = delete;
    GraphNode& operator=(const GraphNode&) = delete;

    // Any thread. Fixed for the node's life.
    virtual std::size_t getNumOutputChannels() const { return 1; }

    // Message thread. Validates and stores a property; 0, or 5 (wrong kind) / 6 (bad value) without storing.
    // This overload also sees the runtime's shared resources; by default it ignores them.
    virtual int setProperty(std::string_view key, const js::Value& value, SharedResourceMap& resources)
    {
        (void) resources;
        return setProperty(key, value);
    }
    // Message thread. Records the value in the property record and returns 0.
    virtual int setProperty(std::string_view key, const js::Value& value)
    {
        properties.insert_or_assign(std::string(key), value);
        return ReturnCode::ok;
    }

    // Audio thread: no locks, no allocation, no logging.
    virtual void process(const BlockContext& context) = 0;

    // Message thread. Hands queued events to the handler as (type, payload).
    virtual void processEvents(const EventHandler& handler) { (void) handler; }

    // Message thread, while the audio thread may render: restores the node's start state where the
    // node type defines one.
    virtual void reset() {}

    // Message thread. Lets go of values handed to the audio thread that it has moved past, so that
    // what they hold (a shared resource, a long delay line) is released here and now rather than at
    // the node's next property change.
    virtual void releaseStaleValues() {}

    // ---------------------------------------------------------------------------------------------
    NodeId getId() const { return nodeId; }
    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSize; }

    // Message thread.
    const std::unordered_map<std::string, js::Value>& getProperties() const { return properties; }
    // The stored value, or fallback when the key is absent.
    js::Value getPropertyOr(const std::string& key, js::Value fallback) const
    {
        const auto it = properties.find(key);
        return it == properties.end() ? std::move(fallback) : it->second;
    }

private:
    const NodeId nodeId;
    const double sampleRate;
    const int blockSize;
    std::unordered_map<std::string, js::Value> properties;  // message thread only
};

}  // namespace elem
