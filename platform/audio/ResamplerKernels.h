#pragma once

// The resampler's inner loops: runs of output frames whose taps are all in the input window, at rates
// with an exact phase table. One loop per channel count (one, or a pair sharing the weights), in a
// portable version and, on x86-64 processors that have them, with AVX2 and FMA.
//
// Any thread.

#include <cstddef>
#include <cstdint>

namespace korvex::audio {

struct ExactRun {
    const float* table = nullptr;   // rows of `taps` weights, one per phase
    std::size_t taps = 0;           // a multiple of 8
    const float* input[2] = {};     // the first tap of the first frame, per channel
    float* output[2] = {};          // where the frames go, per channel
    std::size_t count = 0;          // frames to compute
    std::uint64_t phase = 0;        // the first frame's row; on return, the row after the last frame
    std::uint64_t numPhases = 0;
    std::uint64_t wholeSteps = 0;   // input frames between outputs: wholeSteps + partSteps / numPhases
    std::uint64_t partSteps = 0;
    std::size_t advanced = 0;       // on return: input frames moved past
};

using ExactRunKernel = void (*)(ExactRun&);

struct ExactRunKernels {
    ExactRunKernel single;  // input[0] -> output[0]
    ExactRunKernel pair;    // input[0..1] -> output[0..1]
};

// The fastest loops this processor runs.
ExactRunKernels exactRunKernels();

// The portable loops, for comparing against.
ExactRunKernels portableExactRunKernels();

// The portable weighted sum of `count` (a multiple of 8) input frames.
float weightedSum(const float* input, const float* weights, std::size_t count);

}  // namespace korvex::audio
