/*
 * Runs a frozen render sequence for one piece of a host block, and lets its nodes emit events.
 * render walks the roots in their stored order and runs each root's slice of operations through
 * buffer pointers resolved in advance. It mixes each heard root into its host channel, and only
 * after every root has run does it promote tapOut blocks. processQueuedEvents visits the same
 * slices on the message thread.
 */
#include "RenderSequence.h"

#include "builtins/RootNode.h"
#include "builtins/TapNodes.h"

#include <algorithm>

namespace elem {

void RenderSequence::render(const float* const* hostInputs, std::size_t numHostInputs, float* const* outputs, std::size_t numOutputs,
                            std::size_t offset, std::size_t numSamples, void* userData) const
{
    const float* const* const inputs = inputPointers.data();
    float* const* const outs = outputPointers.data();

    for (const RootSubsequence& sub : roots) {
        // A root that is silent or has nowhere to go runs none of its nodes, unless another root reads them.
        const int channel = sub.root->getChannel();
        // A root counts as heard only while it is still running and its channel indexes an
        // existing host output: channel -1, or channel 2 with two outputs, means unheard.
        const bool heard = sub.root->isStillRunning() && channel >= 0 && static_cast<std::size_t>(channel) < numOutputs;
        if (! heard && ! sub.feedsOtherRoots)
            continue;

        for (std::size_t i = sub.firstOperation; i < sub.endOperation; ++i) {
            const Operation& op = operations[i];
            const BlockContext context {
                op.readsHostInputs ? hostInputs : inputs + op.firstInput,
                op.readsHostInputs ? numHostInputs : op.numInputs,
                outs + op.firstOutput,
                op.numOutputs,
                numSamples,
                userData,
                op.active,
            };
            op.node->process(context);
        }
        if (! heard)
            continue;

        // Adds rather than overwrites, so several roots on one channel sum; the caller zeroed
        // outputs once per host block, and offset places this piece inside it.
        float* destination = outputs[channel] + offset;
        const float* source = sub.output;
        for (std::size_t n = 0; n < numSamples; ++n)
            destination[n] += source[n];
    }

    // Roots fading out stop feeding their taps back; roots whose nodes did not run have nothing new.
    for (const RootSubsequence& sub : roots) {
        const int channel = sub.root->getChannel();
        const bool heard = sub.root->isStillRunning() && channel >= 0 && static_cast<std::size_t>(channel) < numOutputs;
        // Repeats the first loop's skip test, so only roots whose nodes actually ran this piece
        // may promote, and then only while isActive holds.
        if (! sub.root->isActive() || (! heard && ! sub.feedsOtherRoots))
            continue;
        for (std::size_t i = sub.firstTapOut; i < sub.endTapOut; ++i)
            tapOuts[i]->promote(numSamples);
    }
}

void RenderSequence::processQueuedEvents(const EventHandler& handler) const
{
    for (const RootSubsequence& sub : roots) {
        // Reads the "active" property itself; a missing or non-Bool value counts as inactive.
        const js::Value active = sub.root->getPropertyOr("active", false);
        if (! active.isBool() || ! active.getBool())
            continue;
        for (std::size_t i = sub.firstOperation; i < sub.endOperation; ++i)
            operations[i].node->processEvents(handler);
    }
}

}  // namespace elem
