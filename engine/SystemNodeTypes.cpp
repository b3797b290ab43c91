/*
 * Registers the sample-player node types with a runtime, each through a factory that builds the
 * node from the id, sample rate and block size the runtime passes in.
 */
#include "SystemNodeTypes.h"

#include "SampleNode.h"
#include "StereoSampleSeqNode.h"
#include "VariablePitchLerpReader.h"

namespace korvex {

namespace {

template <typename Node>
elem::Runtime::NodeFactory factoryFor()
{
    return [](elem::NodeId id, double sampleRate, int blockSize) { return std::make_shared<Node>(id, sampleRate, blockSize); };
}

}  // namespace

void registerSystemNodeTypes(elem::Runtime& runtime)
{
    runtime.registerNodeType("kxsampleseq", factoryFor<StereoSampleSeqNode<float, false>>());
    // Same node type as above with its second argument set to true: this is the name whose voices
    // feed the stretch stage.
    runtime.registerNodeType("kxsampleseqstretch", factoryFor<StereoSampleSeqNode<float, true>>());
    runtime.registerNodeType("kxsample", factoryFor<SampleNode<float, VariablePitchLerpReader<float>>>());
}

}  // namespace korvex
