#pragma once

// Sample-rate conversion of planar float audio with a windowed-sinc interpolator: a raised-cosine
// window spanning 10 zero crossings of the sinc on each side, cut off at the lower of the two Nyquist
// frequencies. Each output frame is a weighted sum of input frames whose weights add up to one, so a
// constant signal passes unchanged.
//
// Output frame j sits at input time j / ratio (ratio = target rate / source rate); frames before the
// first and after the last input frame count as zeros, and N input frames give resampledLength(N, ratio)
// output frames. Input arrives in blocks of any size and the output is the same for every split.
//
// Any thread; one thread at a time per object. Allocates only in the constructor.

#include "ResamplerKernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex::audio {

// Bounds of target rate / source rate, both inclusive.
inline constexpr double minResampleRatio = 1.0 / 64.0;
inline constexpr double maxResampleRatio = 64.0;

// floor(frames * ratio + 0.5): the length of a signal of `frames` frames after conversion by `ratio`.
std::size_t resampledLength(std::size_t frames, double ratio);

class Resampler {
public:
    // Zero crossings of the sinc on each side of the centre tap.
    static constexpr int zeroCrossings = 10;

    // Throws std::invalid_argument when a rate is not finite and positive, the ratio lies outside
    // [minResampleRatio, maxResampleRatio], or there are no channels.
    Resampler(double sourceRate, double targetRate, std::size_t numChannels);

    double ratio() const { return ratio_; }
    std::size_t numChannels() const { return numChannels_; }

    // Feeding: write up to writableFrames() frames of each channel at inputSlot(channel), then
    // commit() how many were written. Pull between commits whenever writableFrames() is 0.
    std::size_t writableFrames();
    float* inputSlot(std::size_t channel);
    void commit(std::size_t frames);

    // The signal ends with the frames committed so far.
    void finish();

    // Writes up to maxFrames converted frames that are ready into output[0..numChannels()); returns
    // how many. After finish() every frame is ready, and pull returns 0 once resampledLength() frames
    // have come out.
    std::size_t pull(float* const* output, std::size_t maxFrames);

    std::uint64_t inputFramesCommitted() const { return inputFrames_; }
    std::uint64_t outputFramesPulled() const { return nextOutput_; }

    // ----------------------------------------------------------------------------------------------
private:
    void buildTable(std::size_t numRows);
    void compact();
    void padWithZeros();
    bool outputReady() const;
    void locateOutput();
    std::size_t pullExact(float* const* output, std::size_t offset, std::size_t maxFrames);
    std::size_t pullInterpolated(float* const* output, std::size_t offset, std::size_t maxFrames);

    double ratio_;
    std::size_t numChannels_;

    // Filter: taps [position - halfTaps_ + 1, position + halfTaps_] around each output position, stored
    // tapsPadded_ wide (a multiple of 8, trailing zero weights) for every phase of the table.
    std::int64_t halfTaps_ = 0;
    std::size_t tapsPadded_ = 0;
    std::vector<float> table_;

    // Phase stepping. Exact: positions are j * stepNumerator_ / numPhases_ and the table has a row
    // for every one of them. Interpolated (rates without a small common period): positions are
    // j * stepFrames_ and each output blends the two table rows around its phase.
    bool interpolated_ = false;
    ExactRunKernels kernels_ = exactRunKernels();
    std::size_t numPhases_ = 0;
    std::uint64_t stepNumerator_ = 0;
    double stepFrames_ = 0.0;

    // Input window: buffers_[c * stride_ + k] holds input frame base_ + k; filled_ frames are valid.
    std::vector<float> buffers_;
    std::size_t stride_ = 0;
    std::size_t capacity_ = 0;
    std::int64_t base_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t inputFrames_ = 0;
    bool finished_ = false;
    std::uint64_t totalOutput_ = 0;

    // The next output frame, its integer input position and its phase (row, or numerator mod numPhases_).
    std::uint64_t nextOutput_ = 0;
    std::int64_t position_ = 0;
    std::uint64_t phase_ = 0;
    float blend_ = 0.0f;  // interpolated: weight of the row after phase_
};

// Converts whole planar channels (all of equal length). Convenience for tests and tools.
std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels, double sourceRate, double targetRate);

}  // namespace korvex::audio
