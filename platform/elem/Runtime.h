#pragma once

// An audio-graph runtime for one sample rate and one maximum block size.
//
// The message thread edits the graph through instruction batches: node table, child lists, root set and
// shared resources all live on the message thread. A commit freezes the current roots into a
// RenderSequence and publishes it; the audio thread adopts the newest one at the start of its next
// block. Only the message thread ever releases a sequence, so rendering never frees memory.

#include "GraphNode.h"
#include "LatestValueHandOver.h"
#include "RenderSequence.h"
#include "SharedResource.h"
#include "Value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace elem {

class Runtime {
public:
    using NodeFactory = std::function<std::shared_ptr<GraphNode>(NodeId id, double sampleRate, int blockSize)>;

    // Message thread. Registers every built-in node type.
    Runtime(double sampleRate, int blockSize);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Message thread. Returns 0, or 4 when the name is taken (the existing factory stays).
    int registerNodeType(std::string_view name, NodeFactory factory);

    // Message thread. Applies instructions in order and returns 0 or the first non-zero code; earlier
    // instructions stay applied. Throws std::bad_variant_access for an activate-roots argument that is
    // not an Array or a root "channel" that is not a Number.
    int applyInstructions(const js::Array& batch);

    // Message thread. Removes every node that no render sequence uses and returns their ids.
    std::set<NodeId> gc();

    // Message thread. Erases every shared resource that no node holds any more. Nodes first let go of
    // the values their audio side has moved past, so a buffer a node played before its "path" changed
    // counts as unused.
    void pruneSharedResources();

    // Message thread. Lets every node under an active root of the adopted sequence emit its events.
    void processQueuedEvents(const EventHandler& handler);

    // Message thread. Calls every node's reset.
    void resetAllNodes();

    // Message thread (or whoever serialises access for the owner).
    SharedResourceMap& getSharedResources() { return sharedResources; }

    // Audio thread: no locks, no allocation, no destruction. Adopts the newest committed sequence,
    // zeroes the outputs and renders every sounding root into its channel. Before the first commit
    // reaches it, the outputs are left untouched. Blocks longer than the block size render in pieces.
    void process(const float* const* inputs, std::size_t numInputs, float* const* outputs, std::size_t numOutputs,
                 std::size_t numSamples, void* userData) noexcept;

    // ---------------------------------------------------------------------------------------------
    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSize; }

    // Message thread: inspection.
    const std::vector<std::string>& getNodeTypeNames() const { return nodeTypeNames; }
    std::shared_ptr<GraphNode> getNode(NodeId id) const;
    std::size_t getNumNodes() const { return nodeTable.size(); }
    const std::set<NodeId>& getCurrentRoots() const { return currentRoots; }

    // Most host inputs a childless node can see in a block rendered in pieces.
    static constexpr std::size_t maxHostInputs = 32;

private:
    struct Edge {
        NodeId child;
        std::size_t outputChannel;
    };
    struct NodeRecord {
        std::shared_ptr<GraphNode> node;
        std::vector<Edge> children;
    };

    int createNode(const js::Array& instruction);
    int appendChild(const js::Array& instruction);
    int setProperty(const js::Array& instruction);
    int activateRoots(const js::Array& instruction);
    bool reaches(NodeId from, NodeId target) const;
    void releaseStaleNodeValues();
    std::shared_ptr<RenderSequence> buildRenderSequence() const;

    const double sampleRate;
    const int blockSize;

    // Message thread only.
    std::unordered_map<std::string, NodeFactory> nodeFactories;
    std::vector<std::string> nodeTypeNames;  // in registration order
    std::unordered_map<NodeId, NodeRecord> nodeTable;
    std::set<NodeId> currentRoots;
    SharedResourceMap sharedResources;

    // Message thread publishes, audio thread adopts.
    LatestValueHandOver<std::shared_ptr<RenderSequence>> sequencesToAudio;
};

// Registers the built-in node types, in their fixed order.
void registerBuiltinNodeTypes(Runtime& runtime);

}  // namespace elem
