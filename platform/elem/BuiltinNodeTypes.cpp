#include "Runtime.h"

#include "builtins/ConstNode.h"
#include "builtins/IdentityNode.h"
#include "builtins/MathNodes.h"
#include "builtins/MeterNode.h"
#include "builtins/PhasorNode.h"
#include "builtins/RootNode.h"

namespace elem {

namespace {

template <typename Node>
Runtime::NodeFactory factoryFor()
{
    return [](NodeId id, double sampleRate, int blockSize) { return std::make_shared<Node>(id, sampleRate, blockSize); };
}

}  // namespace

// One line per type, in the order the runtime registers them.
void registerBuiltinNodeTypes(Runtime& runtime)
{
    runtime.registerNodeType("in", factoryFor<IdentityNode>());
    runtime.registerNodeType("sin", factoryFor<UnaryOperationNode<math::sin>>());
    runtime.registerNodeType("cos", factoryFor<UnaryOperationNode<math::cos>>());
    runtime.registerNodeType("tan", factoryFor<UnaryOperationNode<math::tan>>());
    runtime.registerNodeType("tanh", factoryFor<UnaryOperationNode<math::tanh>>());
    runtime.registerNodeType("asinh", factoryFor<UnaryOperationNode<math::asinh>>());
    runtime.registerNodeType("ln", factoryFor<UnaryOperationNode<math::ln>>());
    runtime.registerNodeType("log", factoryFor<UnaryOperationNode<math::log10>>());
    runtime.registerNodeType("log2", factoryFor<UnaryOperationNode<math::log2>>());
    runtime.registerNodeType("ceil", factoryFor<UnaryOperationNode<math::ceil>>());
    runtime.registerNodeType("floor", factoryFor<UnaryOperationNode<math::floor>>());
    runtime.registerNodeType("round", factoryFor<UnaryOperationNode<math::round>>());
    runtime.registerNodeType("sqrt", factoryFor<UnaryOperationNode<math::sqrt>>());
    runtime.registerNodeType("exp", factoryFor<UnaryOperationNode<math::exp>>());
    runtime.registerNodeType("abs", factoryFor<UnaryOperationNode<math::abs>>());
    runtime.registerNodeType("le", factoryFor<BinaryOperationNode<math::Less>>());
    runtime.registerNodeType("leq", factoryFor<BinaryOperationNode<math::LessEqual>>());
    runtime.registerNodeType("ge", factoryFor<BinaryOperationNode<math::Greater>>());
    runtime.registerNodeType("geq", factoryFor<BinaryOperationNode<math::GreaterEqual>>());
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
    runtime.registerNodeType("phasor", factoryFor<PhasorNode<false>>());
    runtime.registerNodeType("sphasor", factoryFor<PhasorNode<true>>());
    runtime.registerNodeType("sr", factoryFor<SampleRateNode>());
    runtime.registerNodeType("meter", factoryFor<MeterNode>());
}

}  // namespace elem
