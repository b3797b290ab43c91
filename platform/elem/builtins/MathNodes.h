#pragma once

// Stateless per-sample math: unary functions, two-input comparisons and operators, and reductions
// over every child. Each writes zeros when it has fewer inputs than it needs.

#include "../GraphNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace elem {

template <float (*Function)(float)>
class UnaryOperationNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        if (context.numInputChannels < 1) {
            std::fill_n(out, context.numSamples, 0.0f);
            return;
        }
        const float* in = context.inputData[0];
        for (std::size_t i = 0; i < context.numSamples; ++i)
            out[i] = Function(in[i]);
    }
};

template <typename Operation>
class BinaryOperationNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        if (context.numInputChannels < 2) {
            std::fill_n(out, context.numSamples, 0.0f);
            return;
        }
        const float* a = context.inputData[0];
        const float* b = context.inputData[1];
        const Operation op;
        for (std::size_t i = 0; i < context.numSamples; ++i)
            out[i] = op(a[i], b[i]);
    }
};

template <typename Operation>
class BinaryReducingNode : public GraphNode {
public:
    using GraphNode::GraphNode;

    // Audio thread. Folds the children left to right, one whole buffer at a time.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 1) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        std::copy_n(context.inputData[0], n, out);
        const Operation op;
        for (std::size_t c = 1; c < context.numInputChannels; ++c) {
            const float* in = context.inputData[c];
            for (std::size_t i = 0; i < n; ++i)
                out[i] = op(out[i], in[i]);
        }
    }
};

namespace math {

inline float sin(float x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline float tan(float x) { return std::tan(x); }
inline float tanh(float x) { return std::tanh(x); }
inline float asinh(float x) { return std::asinh(x); }
inline float ln(float x) { return std::log(x); }
inline float log10(float x) { return std::log10(x); }
inline float log2(float x) { return std::log2(x); }
inline float ceil(float x) { return std::ceil(x); }
inline float floor(float x) { return std::floor(x); }
inline float round(float x) { return std::round(x); }  // halves away from zero
inline float sqrt(float x) { return std::sqrt(x); }
inline float exp(float x) { return std::exp(x); }
inline float abs(float x) { return std::abs(x); }

inline constexpr float epsilon = std::numeric_limits<float>::epsilon();

struct Less { float operator()(float a, float b) const { return a < b ? 1.0f : 0.0f; } };
struct LessEqual { float operator()(float a, float b) const { return a <= b ? 1.0f : 0.0f; } };
struct Greater { float operator()(float a, float b) const { return a > b ? 1.0f : 0.0f; } };
struct GreaterEqual { float operator()(float a, float b) const { return a >= b ? 1.0f : 0.0f; } };
struct Equal { float operator()(float a, float b) const { return std::abs(a - b) <= epsilon ? 1.0f : 0.0f; } };
// Logical operands are true only when they equal 1, not merely when they are non-zero.
struct LogicalAnd {
    float operator()(float a, float b) const { return (std::abs(1.0f - a) <= epsilon && std::abs(1.0f - b) <= epsilon) ? 1.0f : 0.0f; }
};
struct LogicalOr {
    float operator()(float a, float b) const { return (std::abs(1.0f - a) <= epsilon || std::abs(1.0f - b) <= epsilon) ? 1.0f : 0.0f; }
};
// A negative base with a fractional exponent gives 0 instead of NaN.
struct SafePower {
    float operator()(float a, float b) const { return (a < 0.0f && b != std::floor(b)) ? 0.0f : std::pow(a, b); }
};

struct Plus { float operator()(float a, float b) const { return a + b; } };
struct Minus { float operator()(float a, float b) const { return a - b; } };
struct Multiplies { float operator()(float a, float b) const { return a * b; } };
// Dividing by zero gives 0.
struct SafeDivides { float operator()(float a, float b) const { return b == 0.0f ? 0.0f : a / b; } };
struct Modulus { float operator()(float a, float b) const { return std::fmod(a, b); } };
// A NaN second operand keeps the accumulated value.
struct Minimum { float operator()(float a, float b) const { return b < a ? b : a; } };
struct Maximum { float operator()(float a, float b) const { return b > a ? b : a; } };

}  // namespace math
}  // namespace elem
