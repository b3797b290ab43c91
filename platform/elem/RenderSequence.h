#pragma once

// A render sequence is a frozen plan for one committed graph: for every root, its nodes in dependency
// order with their input and output buffers resolved. Built on the message thread, rendered on the
// audio thread, never changed in between. It owns references to its nodes, so nodes it renders stay
// alive until the sequence itself is released (always on the message thread).

#include "GraphNode.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace elem {

class RootNode;
class TapOutNode;

class RenderSequence {
public:
    struct Operation {
        GraphNode* node;
        std::size_t firstInput;  // into inputPointers
        std::size_t numInputs;
        std::size_t firstOutput;  // into outputPointers
        std::size_t numOutputs;
        bool active;
        bool readsHostInputs;  // childless nodes read the inputs passed to the render call
    };

    struct RootSubsequence {
        RootNode* root;
        std::size_t firstOperation;
        std::size_t endOperation;
        const float* output;  // the root's own output buffer
        bool feedsOtherRoots;  // a later root reads one of its nodes, so its nodes run even when it is not heard
        std::size_t firstTapOut = 0;  // into tapOuts: the root's tapOut nodes, promoted after rendering
        std::size_t endTapOut = 0;
    };

    // Audio thread: no locks, no allocation. Renders numSamples (at most the block size) and adds every
    // sounding root into outputs[channel] + offset. Then the tapOut nodes of every rendered root whose
    // fade target is still up hand their block to their tap buffers, so tapIn nodes hear it in the
    // next piece whichever root they belong to.
    void render(const float* const* hostInputs, std::size_t numHostInputs, float* const* outputs, std::size_t numOutputs,
                std::size_t offset, std::size_t numSamples, void* userData) const;

    // Message thread. Hands every node under an active root its turn to emit queued events.
    void processQueuedEvents(const EventHandler& handler) const;

    // ---------------------------------------------------------------------------------------------
    std::vector<std::shared_ptr<GraphNode>> nodes;  // keeps every rendered node alive
    std::vector<Operation> operations;
    std::vector<RootSubsequence> roots;
    std::vector<TapOutNode*> tapOuts;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<float> bufferStorage;
};

}  // namespace elem
