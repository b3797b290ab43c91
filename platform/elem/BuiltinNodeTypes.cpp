/*
 * Fills a runtime's table of node types: registerBuiltinNodeTypes pairs each type name with a
 * factory that factoryFor builds from a node class. Each factory is a captureless lambda. Each
 * time the runtime calls it, it makes a new shared node from the id, sample rate and block size it
 * is given, so every class named here needs a constructor taking exactly those three values.
 * Several names share one class template and differ only in its argument, such as the math
 * operation or the oscillator shape.
 */
#include "Runtime.h"

#include "builtins/CaptureNode.h"
#include "builtins/ConstNode.h"
#include "builtins/FilterNodes.h"
#include "builtins/GateNodes.h"
#include "builtins/IdentityNode.h"
#include "builtins/MathNodes.h"
#include "builtins/MeterNode.h"
#include "builtins/PhasorNode.h"
#include "builtins/PolyBlepOscillatorNode.h"
#include "builtins/RootNode.h"
#include "builtins/SampleDelayNode.h"
#include "builtins/SampleNode.h"
#include "builtins/SampleSeqNodes.h"
#include "builtins/ScopeNode.h"
#include "builtins/Seq2Node.h"
#include "builtins/SequenceNode.h"
#include "builtins/SnapshotNode.h"
#include "builtins/SparSeq2Node.h"
#include "builtins/SparSeqNode.h"
#include "builtins/StateVariableFilterNodes.h"
#include "builtins/TableNodes.h"
#include "builtins/TapNodes.h"
#include "builtins/UniformRandomNoiseNode.h"
#include "builtins/VariableDelayNode.h"

namespace elem {

namespace {

// Instantiated once per node class. A class without a constructor callable as (NodeId, double,
// int), or whose shared pointer does not convert to what NodeFactory returns, fails to compile
// here rather than at run time.
template <typename Node>
Runtime::NodeFactory factoryFor()
{
    // The lambda captures nothing, so it keeps no state between calls. Each call allocates one
    // node, and two calls with the same id still give two separate objects.
    return [](NodeId id, double sampleRate, int blockSize) { return std::make_shared<Node>(id, sampleRate, blockSize); };
}

}  // namespace

// One line per type, in the order the runtime registers them.
void registerBuiltinNodeTypes(Runtime& runtime)
{
    // All 71 names below are distinct and case-sensitive strings; tapIn and tapOut are the only
    // ones in mixed case.
    runtime.registerNodeType("in", factoryFor<IdentityNode>());
    // The unary math types are one template, UnaryOperationNode, with the function fixed at
    // compile time by its argument, so adding one takes a new line naming a math function.
    runtime.registerNodeType("sin", factoryFor<UnaryOperationNode<math::sin>>());
    runtime.registerNodeType("cos", factoryFor<UnaryOperationNode<math::cos>>());
    runtime.registerNodeType("tan", factoryFor<UnaryOperationNode<math::tan>>());
    runtime.registerNodeType("tanh", factoryFor<UnaryOperationNode<math::tanh>>());
    runtime.registerNodeType("asinh", factoryFor<UnaryOperationNode<math::asinh>>());
    runtime.registerNodeType("ln", factoryFor<UnaryOperationNode<math::ln>>());
    // log is base 10 (math::log10); the natural logarithm is registered as ln.
    runtime.registerNodeType("log", factoryFor<UnaryOperationNode<math::log10>>());
    runtime.registerNodeType("log2", factoryFor<UnaryOperationNode<math::log2>>());
    runtime.registerNodeType("ceil", factoryFor<UnaryOperationNode<math::ceil>>());
    runtime.registerNodeType("floor", factoryFor<UnaryOperationNode<math::floor>>());
    runtime.registerNodeType("round", factoryFor<UnaryOperationNode<math::round>>());
    runtime.registerNodeType("sqrt", factoryFor<UnaryOperationNode<math::sqrt>>());
    runtime.registerNodeType("exp", factoryFor<UnaryOperationNode<math::exp>>());
    runtime.registerNodeType("abs", factoryFor<UnaryOperationNode<math::abs>>());
    // Comparisons, pow and the logical operators use BinaryOperationNode, while the arithmetic,
    // min and max entries below use BinaryReducingNode. Moving a name between these groups changes
    // which template builds it.
    runtime.registerNodeType("le", factoryFor<BinaryOperationNode<math::Less>>());
    runtime.registerNodeType("leq", factoryFor<BinaryOperationNode<math::LessEqual>>());
    runtime.registerNodeType("ge", factoryFor<BinaryOperationNode<math::Greater>>());
    runtime.registerNodeType("geq", factoryFor<BinaryOperationNode<math::GreaterEqual>>());
    // pow and, below, div take the Safe-prefixed operations from math.
    runtime.registerNodeType("pow", factoryFor<BinaryOperationNode<math::SafePower>>());
    runtime.registerNodeType("eq", factoryFor<BinaryOperationNode<math::Equal>>());
    runtime.registerNodeType("and", factoryFor<BinaryOperationNode<math::LogicalAnd>>());
    runtime.registerNodeType("or", factoryFor<BinaryOperationNode<math::LogicalOr>>());
    runtime.registerNodeType("add", factoryFor<BinaryReducingNode<math::Plus>>());
    runtime.registerNodeType("sub", factoryFor<BinaryReducingNode<math::Minus>>());
    runtime.registerNodeType("mul", factoryFor<BinaryReducingNode<math::Multiplies>>());
    runtime.registerNodeType("div", factoryFor<BinaryReducingNode<math::SafeDivides>>());
    runtime.registerNodeType("mod", factoryFor<BinaryReducingNode<math::Modulus>>());
    runtime.registerNodeType("min", factoryFor<BinaryReducingNode<math::Minimum>>());
    runtime.registerNodeType("max", factoryFor<BinaryReducingNode<math::Maximum>>());
    runtime.registerNodeType("root", factoryFor<RootNode>());
    runtime.registerNodeType("const", factoryFor<ConstNode>());
    // phasor and sphasor are the same template, differing only in its bool argument (false and
    // true).
    runtime.registerNodeType("phasor", factoryFor<PhasorNode<false>>());
    runtime.registerNodeType("sphasor", factoryFor<PhasorNode<true>>());
    runtime.registerNodeType("sr", factoryFor<SampleRateNode>());
    runtime.registerNodeType("seq", factoryFor<SequenceNode>());
    runtime.registerNodeType("seq2", factoryFor<Seq2Node>());
    runtime.registerNodeType("sparseq", factoryFor<SparSeqNode>());
    runtime.registerNodeType("sparseq2", factoryFor<SparSeq2Node>());
    runtime.registerNodeType("counter", factoryFor<CounterNode>());
    runtime.registerNodeType("accum", factoryFor<AccumNode>());
    runtime.registerNodeType("latch", factoryFor<LatchNode>());
    runtime.registerNodeType("maxhold", factoryFor<MaxHold>());
    runtime.registerNodeType("once", factoryFor<OnceNode>());
    runtime.registerNodeType("rand", factoryFor<UniformRandomNoiseNode>());
    runtime.registerNodeType("delay", factoryFor<VariableDelayNode>());
    runtime.registerNodeType("sdelay", factoryFor<SampleDelayNode>());
    // z, sdelay and delay are three different classes: SingleSampleDelayNode, SampleDelayNode and
    // VariableDelayNode.
    runtime.registerNodeType("z", factoryFor<SingleSampleDelayNode>());
    runtime.registerNodeType("pole", factoryFor<OnePoleNode>());
    runtime.registerNodeType("env", factoryFor<EnvelopeNode>());
    runtime.registerNodeType("biquad", factoryFor<BiquadFilterNode>());
    runtime.registerNodeType("prewarp", factoryFor<CutoffPrewarpNode>());
    runtime.registerNodeType("mm1p", factoryFor<MultiMode1p>());
    runtime.registerNodeType("svf", factoryFor<StateVariableFilterNode>());
    runtime.registerNodeType("svfshelf", factoryFor<StateVariableShelfFilterNode>());
    runtime.registerNodeType("tapIn", factoryFor<TapInNode>());
    runtime.registerNodeType("tapOut", factoryFor<TapOutNode>());
    runtime.registerNodeType("sample", factoryFor<SampleNode>());
    runtime.registerNodeType("sampleseq", factoryFor<SampleSeqNode>());
    runtime.registerNodeType("sampleseq2", factoryFor<SampleSeq2Node>());
    runtime.registerNodeType("table", factoryFor<TableNode>());
    // The mc. names map to the Stereo classes, beside the plain sampleseq, sampleseq2 and table
    // types.
    runtime.registerNodeType("mc.sampleseq", factoryFor<StereoSampleSeqNode>());
    runtime.registerNodeType("mc.sampleseq2", factoryFor<StereoSampleSeq2Node>());
    runtime.registerNodeType("mc.table", factoryFor<StereoTableNode>());
    // The three blep oscillators share PolyBlepOscillatorNode and differ only in the BlepShape
    // argument.
    runtime.registerNodeType("blepsaw", factoryFor<PolyBlepOscillatorNode<BlepShape::saw>>());
    runtime.registerNodeType("blepsquare", factoryFor<PolyBlepOscillatorNode<BlepShape::square>>());
    runtime.registerNodeType("bleptriangle", factoryFor<PolyBlepOscillatorNode<BlepShape::triangle>>());
    runtime.registerNodeType("meter", factoryFor<MeterNode>());
    runtime.registerNodeType("scope", factoryFor<ScopeNode>());
    runtime.registerNodeType("snapshot", factoryFor<SnapshotNode>());
    runtime.registerNodeType("capture", factoryFor<CaptureNode>());
}

}  // namespace elem
