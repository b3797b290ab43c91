/*
 * Keeps an editable audio graph on the message thread and turns it into render sequences for the
 * audio thread. applyInstructions dispatches each instruction to createNode, appendChild,
 * setProperty or activateRoots, which edit nodeTable and currentRoots. A commit that follows a
 * successful activation calls buildRenderSequence, which walks each root's subtree in post-order
 * into operations and numbered buffers, and publishes the result. process adopts the newest
 * sequence and renders it in block-size pieces, while gc and pruneSharedResources first release
 * values the reader moved past, then drop whatever only the table or map still owns.
 */
#include "Runtime.h"

#include "ReturnCode.h"
#include "builtins/RootNode.h"
#include "builtins/TapNodes.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_set>

namespace elem {

namespace {

// Codes are matched after conversion to int; 1 has no case, so like any other unlisted code it is
// skipped without error.
enum InstructionCode { createNodeCode = 0, appendChildCode = 2, setPropertyCode = 3, activateRootsCode = 4, commitCode = 5 };

bool allNumbers(const js::Array& instruction, std::size_t first, std::size_t end)
{
    for (std::size_t i = first; i < end; ++i)
        if (! instruction[i].isNumber())
            return false;
    return true;
}

}  // namespace

// A negative block size is clamped to 0, which leaves every sequence's buffer storage empty and
// makes process return right after zeroing outputs.
Runtime::Runtime(double sampleRate_, int blockSize_) : sampleRate(sampleRate_), blockSize(std::max(0, blockSize_))
{
    registerBuiltinNodeTypes(*this);
}

Runtime::~Runtime() = default;

int Runtime::registerNodeType(std::string_view name, NodeFactory factory)
{
    auto [it, inserted] = nodeFactories.try_emplace(std::string(name), std::move(factory));
    if (! inserted)
        return ReturnCode::nodeTypeAlreadyExists;
    // The name is recorded only on successful insertion, so getNodeTypeNames holds no duplicates
    // and keeps registration order.
    nodeTypeNames.push_back(it->first);
    return ReturnCode::ok;
}

std::shared_ptr<GraphNode> Runtime::getNode(NodeId id) const
{
    const auto it = nodeTable.find(id);
    return it == nodeTable.end() ? nullptr : it->second.node;
}

int Runtime::applyInstructions(const js::Array& batch)
{
    // Set once any activate-roots instruction in this batch succeeds; a commit before it, or in a
    // batch without one, publishes nothing.
    bool rootsActivated = false;
    for (const js::Value& entry : batch) {
        if (! entry.isArray())
            return ReturnCode::invalidInstructionFormat;
        const js::Array& instruction = entry.getArray();
        if (instruction.empty() || ! instruction[0].isNumber())
            return ReturnCode::invalidInstructionFormat;

        int result = ReturnCode::ok;
        switch (js::toInt32(instruction[0].getNumber())) {
            case createNodeCode: result = createNode(instruction); break;
            case appendChildCode: result = appendChild(instruction); break;
            case setPropertyCode: result = setProperty(instruction); break;
            case activateRootsCode:
                result = activateRoots(instruction);
                rootsActivated = rootsActivated || result == ReturnCode::ok;
                break;
            case commitCode:
                // The sequence is built and published on the message thread; publish releases any
                // earlier sequence the audio thread never adopted.
                if (rootsActivated)
                    sequencesToAudio.publish(buildRenderSequence());
                break;
            default: break;  // unknown codes are skipped
        }
        if (result != ReturnCode::ok)
            return result;
    }
    return ReturnCode::ok;
}

int Runtime::createNode(const js::Array& instruction)
{
    if (instruction.size() < 3 || ! instruction[1].isNumber() || ! instruction[2].isString())
        return ReturnCode::invalidInstructionFormat;
    const auto factory = nodeFactories.find(instruction[2].getString());
    if (factory == nodeFactories.end())
        return ReturnCode::unknownNodeType;
    const NodeId id = js::toInt32(instruction[1].getNumber());
    if (nodeTable.contains(id))
        return ReturnCode::nodeAlreadyExists;
    // The factory gets the fixed sample rate and clamped block size; a null result is reported as
    // 7 and nothing is inserted.
    auto node = factory->second(id, sampleRate, blockSize);
    if (! node)
        return ReturnCode::invariantViolation;
    nodeTable.emplace(id, NodeRecord {std::move(node), {}});
    return ReturnCode::ok;
}

// Edges that would close a cycle, or that name an output the child does not have, are refused with
// 7: a render order must exist and every input must be a real buffer.
int Runtime::appendChild(const js::Array& instruction)
{
    if (instruction.size() < 4 || ! allNumbers(instruction, 1, 4))
        return ReturnCode::invalidInstructionFormat;
    const NodeId parentId = js::toInt32(instruction[1].getNumber());
    const NodeId childId = js::toInt32(instruction[2].getNumber());
    const auto parent = nodeTable.find(parentId);
    const auto child = nodeTable.find(childId);
    if (parent == nodeTable.end() || child == nodeTable.end())
        return ReturnCode::nodeNotFound;
    const std::int32_t channel = js::toInt32(instruction[3].getNumber());
    // The channel must name an existing output of the child: with a two-output child only 0 and 1
    // pass.
    if (channel < 0 || static_cast<std::size_t>(channel) >= child->second.node->getNumOutputChannels())
        return ReturnCode::invariantViolation;
    // Adding parent to child closes a cycle exactly when parent is already reachable from child.
    // Example: with 1 → 2 → 3, appending 1 as a child of 3 calls reaches(1, 3), which is true, so
    // it is refused; reaches(x, x) is true, so no node can be its own child.
    if (reaches(childId, parentId))
        return ReturnCode::invariantViolation;
    // Duplicate edges are not rejected; each one adds another input to the parent.
    parent->second.children.push_back({childId, static_cast<std::size_t>(channel)});
    return ReturnCode::ok;
}

// Whether target is from itself or one of its descendants.
bool Runtime::reaches(NodeId from, NodeId target) const
{
    // Iterative depth-first search: seen stops revisiting shared children, and ids no longer in
    // the table are treated as leaves.
    std::vector<NodeId> pending {from};
    std::unordered_set<NodeId> seen {from};
    while (! pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        if (id == target)
            return true;
        const auto it = nodeTable.find(id);
        if (it == nodeTable.end())
            continue;
        for (const Edge& edge : it->second.children)
            if (seen.insert(edge.child).second)
                pending.push_back(edge.child);
    }
    return false;
}

int Runtime::setProperty(const js::Array& instruction)
{
    if (instruction.size() < 4 || ! instruction[1].isNumber() || ! instruction[2].isString())
        return ReturnCode::invalidInstructionFormat;
    const auto it = nodeTable.find(js::toInt32(instruction[1].getNumber()));
    if (it == nodeTable.end())
        return ReturnCode::nodeNotFound;
    // The node checks the name and value itself, and its return code becomes this instruction's
    // result.
    return it->second.node->setProperty(instruction[2].getString(), instruction[3], sharedResources);
}

int Runtime::activateRoots(const js::Array& instruction)
{
    if (instruction.size() < 2)
        return ReturnCode::invalidInstructionFormat;
    const js::Array& ids = instruction[1].getArray();  // a non-Array throws, as documented

    std::set<NodeId> next;
    for (const js::Value& value : ids) {
        if (! value.isNumber())
            return ReturnCode::invalidInstructionFormat;
        const NodeId id = js::toInt32(value.getNumber());
        const auto it = nodeTable.find(id);
        if (it == nodeTable.end())
            return ReturnCode::nodeNotFound;
        // Ids that exist but are not roots are accepted and ignored.
        if (dynamic_cast<RootNode*>(it->second.node.get()) != nullptr) {
            it->second.node->setProperty("active", true, sharedResources);
            next.insert(id);
        }
    }

    // Roots leaving the set fade out and stay in it until they are silent.
    for (const NodeId id : currentRoots) {
        const auto it = nodeTable.find(id);
        if (it == nodeTable.end())
            continue;
        auto* root = dynamic_cast<RootNode*>(it->second.node.get());
        if (root == nullptr)
            continue;
        // A kept root that is still running is inserted again, which the set ignores; a dropped
        // root stays only while isStillRunning reports it is still sounding.
        if (! next.contains(id))
            root->setProperty("active", false, sharedResources);
        if (root->isStillRunning())
            next.insert(id);
    }

    currentRoots = std::move(next);
    return ReturnCode::ok;
}

std::shared_ptr<RenderSequence> Runtime::buildRenderSequence() const
{
    auto sequence = std::make_shared<RenderSequence>();

    // Active roots first, by descending id; then the ones fading out, by ascending id. A node shared
    // between roots is rendered by the first root that reaches it.
    std::deque<NodeId> order;
    for (const NodeId id : currentRoots) {
        const auto it = nodeTable.find(id);
        if (it == nodeTable.end() || dynamic_cast<RootNode*>(it->second.node.get()) == nullptr)
            continue;
        // Because currentRoots iterates in ascending order, pushing active roots to the front
        // reverses them: roots {1, 2, 3} with 2 fading give the order 3, 1, 2.
        const js::Value active = it->second.node->getPropertyOr("active", false);
        if (active.isBool() && active.getBool())
            order.push_front(id);
        else
            order.push_back(id);
    }

    // Buffers are first numbered, then laid out in one block of storage. Buffer 0 is silence, read by
    // inputs whose child has been collected meanwhile.
    std::unordered_map<NodeId, std::size_t> firstBufferOf;
    std::unordered_map<NodeId, std::size_t> ownerRootOf;  // index into sequence->roots
    // Numbering starts at 1, so buffer 0 is never an output and stays zero.
    std::size_t numBuffers = 1;
    std::vector<std::size_t> inputBuffers;
    std::vector<std::size_t> outputBuffers;
    std::unordered_set<NodeId> visited;

    struct Frame {
        NodeId id;
        const NodeRecord* record;
        std::size_t nextChild;
    };
    std::vector<Frame> stack;

    for (const NodeId rootId : order) {
        if (visited.contains(rootId))
            continue;
        const std::size_t firstOperation = sequence->operations.size();
        const std::size_t firstTapOut = sequence->tapOuts.size();
        visited.insert(rootId);
        // at cannot fail here, since ids missing from the table were left out of order.
        stack.push_back({rootId, &nodeTable.at(rootId), 0});

        while (! stack.empty()) {
            Frame& frame = stack.back();
            if (frame.nextChild < frame.record->children.size()) {
                const NodeId childId = frame.record->children[frame.nextChild++].child;
                const auto child = nodeTable.find(childId);
                // A child already visited, by this root or an earlier one, is not pushed again and
                // its existing buffers are read; a child missing from the table gets buffer 0.
                if (child != nodeTable.end() && visited.insert(childId).second)
                    stack.push_back({childId, &child->second, 0});
                continue;
            }

            // Post-order: every child already has its buffers.
            const NodeRecord& record = *frame.record;
            GraphNode* node = record.node.get();
            const std::size_t numOutputs = node->getNumOutputChannels();
            // A node's outputs take consecutive buffer numbers from here, so output channel k of a
            // child is firstBufferOf plus k. Example: a two-output node numbered from 5 has its
            // channel 1 in buffer 6.
            firstBufferOf[frame.id] = numBuffers;
            ownerRootOf[frame.id] = sequence->roots.size();

            RenderSequence::Operation op {};
            op.node = node;
            op.firstInput = inputBuffers.size();
            op.numInputs = record.children.size();
            op.firstOutput = outputBuffers.size();
            op.numOutputs = numOutputs;
            op.readsHostInputs = record.children.empty();
            for (const Edge& edge : record.children) {
                const auto buffer = firstBufferOf.find(edge.child);
                inputBuffers.push_back(buffer == firstBufferOf.end() ? 0 : buffer->second + edge.outputChannel);
                // An owner index equal to roots.size() is the root being built; only a smaller
                // index marks an earlier root, whose nodes must then run even while it is unheard.
                if (const auto owner = ownerRootOf.find(edge.child); owner != ownerRootOf.end() && owner->second < sequence->roots.size())
                    sequence->roots[owner->second].feedsOtherRoots = true;
            }
            for (std::size_t c = 0; c < numOutputs; ++c)
                outputBuffers.push_back(numBuffers++);

            sequence->operations.push_back(op);
            sequence->nodes.push_back(record.node);
            if (auto* tapOut = dynamic_cast<TapOutNode*>(node))
                sequence->tapOuts.push_back(tapOut);
            stack.pop_back();
        }

        // The static_cast holds because order only contains ids that passed the RootNode
        // dynamic_cast.
        auto* root = static_cast<RootNode*>(nodeTable.at(rootId).node.get());
        // Each operation takes the root's active flag at build time; a shared node belongs to the
        // first root that reached it and takes that root's flag.
        const bool active = root->isActive();
        for (std::size_t i = firstOperation; i < sequence->operations.size(); ++i)
            sequence->operations[i].active = active;
        sequence->roots.push_back({root, firstOperation, sequence->operations.size(), nullptr, false, firstTapOut, sequence->tapOuts.size()});
    }

    const std::size_t bufferLength = static_cast<std::size_t>(blockSize);
    // There is one block of storage, with blockSize floats per buffer; pointers into it are taken
    // only after it has its final size.
    sequence->bufferStorage.assign(numBuffers * bufferLength, 0.0f);
    float* storage = sequence->bufferStorage.data();
    auto bufferAt = [&](std::size_t index) { return storage + index * bufferLength; };

    sequence->inputPointers.reserve(inputBuffers.size());
    for (const std::size_t index : inputBuffers)
        sequence->inputPointers.push_back(bufferAt(index));
    sequence->outputPointers.reserve(outputBuffers.size());
    for (const std::size_t index : outputBuffers)
        sequence->outputPointers.push_back(bufferAt(index));
    for (auto& sub : sequence->roots)
        sub.output = sequence->outputPointers[sequence->operations[sub.endOperation - 1].firstOutput];

    return sequence;
}

void Runtime::process(const float* const* inputs, std::size_t numInputs, float* const* outputs, std::size_t numOutputs,
                      std::size_t numSamples, void* userData) noexcept
{
    // Adoption happens once per host block, so a sequence published mid-block is first heard in
    // the next block.
    sequencesToAudio.adoptLatest();
    const RenderSequence* sequence = sequencesToAudio.readerValue().get();
    if (sequence == nullptr)
        return;

    for (std::size_t c = 0; c < numOutputs; ++c)
        std::fill_n(outputs[c], numSamples, 0.0f);
    if (blockSize <= 0)
        return;

    const std::size_t step = static_cast<std::size_t>(blockSize);
    // Example: with blockSize 512 and 1200 samples, pieces start at 0, 512 and 1024 with lengths
    // 512, 512 and 176. Each piece's host-input pointers are shifted by its offset, and only the
    // first maxHostInputs inputs are passed.
    if (numSamples <= step) {
        sequence->render(inputs, numInputs, outputs, numOutputs, 0, numSamples, userData);
        return;
    }

    std::array<const float*, maxHostInputs> pieceInputs {};
    const std::size_t numPieceInputs = std::min(numInputs, maxHostInputs);
    for (std::size_t offset = 0; offset < numSamples; offset += step) {
        for (std::size_t c = 0; c < numPieceInputs; ++c)
            pieceInputs[c] = inputs[c] + offset;
        sequence->render(pieceInputs.data(), numPieceInputs, outputs, numOutputs, offset, std::min(step, numSamples - offset), userData);
    }
}

std::set<NodeId> Runtime::gc()
{
    // Releasing the stale middle slot first lets a sequence the audio thread has moved past drop
    // its node references; after that, a use_count of 1 means only the table owns the node.
    sequencesToAudio.releaseStale();
    releaseStaleNodeValues();
    std::set<NodeId> removed;
    for (auto it = nodeTable.begin(); it != nodeTable.end();) {
        if (it->second.node.use_count() == 1) {
            removed.insert(it->first);
            // A collected root also leaves currentRoots, so later activations and builds no longer
            // carry it.
            currentRoots.erase(it->first);
            it = nodeTable.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

void Runtime::pruneSharedResources()
{
    releaseStaleNodeValues();
    sharedResources.prune();
}

void Runtime::releaseStaleNodeValues()
{
    for (auto& [id, record] : nodeTable)
        record.node->releaseStaleValues();
}

void Runtime::processQueuedEvents(const EventHandler& handler)
{
    // Holds its own reference to the sequence the audio thread adopted last, so that sequence
    // stays alive for the whole call.
    const std::shared_ptr<RenderSequence> adopted = sequencesToAudio.peekReaderValue();
    if (adopted)
        adopted->processQueuedEvents(handler);
}

void Runtime::resetAllNodes()
{
    for (auto& [id, record] : nodeTable)
        record.node->reset();
}

}  // namespace elem
