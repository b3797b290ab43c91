#include "Resampler.h"

#include <limits>

#include "ResamplerKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace korvex::audio {

namespace {

// Rates with a common period of at most this many output phases get a table row for every phase;
// others interpolate between rows of a table this fine. Past the row limits the table would no longer
// fit in the cache next to the input window.
constexpr std::uint64_t maxExactPhases = 4096;
constexpr std::size_t maxExactTableFloats = std::size_t {1} << 18;
constexpr std::size_t interpolatedPhases = 256;

// Input frames per channel that the window holds beyond the filter's own span.
constexpr std::size_t minWindowFrames = 8192;

bool isWholeRate(double rate) { return rate == std::floor(rate) && rate < 2147483648.0; }

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

std::size_t resampledLength(std::size_t frames, double ratio)
{
    // A length no buffer could hold saturates (a damaged header can claim one); the caller's frame
    // limit then refuses it instead of the conversion overflowing.
    const double length = static_cast<double>(frames) * ratio + 0.5;
    if (! (length < 18446744073709551616.0))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(length);
}

Resampler::Resampler(double sourceRate, double targetRate, std::size_t numChannels)
    : ratio_(targetRate / sourceRate), numChannels_(numChannels)
{
    if (! (std::isfinite(sourceRate) && sourceRate > 0.0 && std::isfinite(targetRate) && targetRate > 0.0))
        throw std::invalid_argument("sample rates must be finite and positive (" + std::to_string(sourceRate) + " Hz to "
                                    + std::to_string(targetRate) + " Hz)");
    if (ratio_ < minResampleRatio || ratio_ > maxResampleRatio)
        throw std::invalid_argument("cannot convert " + std::to_string(sourceRate) + " Hz to " + std::to_string(targetRate)
                                    + " Hz: the ratio lies outside 1/64 to 64");
    if (numChannels == 0)
        throw std::invalid_argument("a resampler needs at least one channel");

    // Downsampling stretches the sinc so that its cut-off falls at the new Nyquist frequency.
    const double span = zeroCrossings / std::min(1.0, ratio_);
    halfTaps_ = static_cast<std::int64_t>(std::ceil(span - 1e-9));
    tapsPadded_ = (static_cast<std::size_t>(2 * halfTaps_) + 7) / 8 * 8;

    bool exact = false;
    if (isWholeRate(sourceRate) && isWholeRate(targetRate)) {
        const auto source = static_cast<std::uint64_t>(sourceRate), target = static_cast<std::uint64_t>(targetRate);
        const std::uint64_t common = std::gcd(source, target);
        const std::uint64_t phases = target / common;
        if (phases <= maxExactPhases && phases * tapsPadded_ <= maxExactTableFloats) {
            exact = true;
            numPhases_ = static_cast<std::size_t>(phases);
            stepNumerator_ = source / common;
        }
    }
    interpolated_ = ! exact;
    if (interpolated_) {
        numPhases_ = interpolatedPhases;
        stepFrames_ = sourceRate / targetRate;
    }
    buildTable(interpolated_ ? numPhases_ + 1 : numPhases_);

    capacity_ = std::max(minWindowFrames, 4 * tapsPadded_);
    stride_ = capacity_ + tapsPadded_;  // padded weights may read a few frames past the window
    buffers_.assign(stride_ * numChannels_, 0.0f);
    // Frames before the start are zeros: the first output's taps begin halfTaps_ - 1 frames early.
    base_ = -(halfTaps_ - 1);
    filled_ = static_cast<std::size_t>(halfTaps_ - 1);
    if (interpolated_)
        locateOutput();
}

void Resampler::buildTable(std::size_t numRows)
{
    const double cutoff = std::min(1.0, ratio_);
    const double span = zeroCrossings / cutoff;
    const std::size_t taps = static_cast<std::size_t>(2 * halfTaps_);
    table_.assign(numRows * tapsPadded_, 0.0f);
    std::vector<double> weights(taps);
    for (std::size_t row = 0; row < numRows; ++row) {
        const double phase = static_cast<double>(row) / static_cast<double>(numPhases_);
        double sum = 0.0;
        for (std::size_t t = 0; t < taps; ++t) {
            const double distance = phase + static_cast<double>(halfTaps_ - 1) - static_cast<double>(t);
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * distance / span);
            weights[t] = std::abs(distance) < span ? cutoff * sinc(cutoff * distance) * window : 0.0;
            sum += weights[t];
        }
        // Normalising every row makes the response to a constant exact at every phase.
        for (std::size_t t = 0; t < taps; ++t)
            table_[row * tapsPadded_ + t] = static_cast<float>(weights[t] / sum);
    }
}

std::size_t Resampler::writableFrames()
{
    if (filled_ > capacity_ / 2)
        compact();
    return capacity_ - filled_;
}

float* Resampler::inputSlot(std::size_t channel) { return buffers_.data() + channel * stride_ + filled_; }

void Resampler::commit(std::size_t frames)
{
    if (finished_)
        throw std::logic_error("Resampler::commit after finish");
    if (frames > capacity_ - filled_)
        throw std::logic_error("Resampler::commit past the writable frames");
    filled_ += frames;
    inputFrames_ += frames;
}

void Resampler::finish()
{
    finished_ = true;
    totalOutput_ = resampledLength(static_cast<std::size_t>(inputFrames_), ratio_);
}

std::size_t Resampler::pull(float* const* output, std::size_t maxFrames)
{
    const std::uint64_t limit = finished_ ? totalOutput_ : UINT64_MAX;
    std::size_t produced = 0;
    while (produced < maxFrames && nextOutput_ < limit) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxFrames - produced, limit - nextOutput_));
        const std::size_t n = interpolated_ ? pullInterpolated(output, produced, wanted) : pullExact(output, produced, wanted);
        if (n == 0) {
            if (! finished_)
                break;
            padWithZeros();
        }
        produced += n;
    }
    return produced;
}

// Drops the frames that no future output reads.
void Resampler::compact()
{
    const std::int64_t firstNeeded = position_ - halfTaps_ + 1;
    const auto drop = static_cast<std::size_t>(std::clamp<std::int64_t>(firstNeeded - base_, 0, static_cast<std::int64_t>(filled_)));
    if (drop == 0)
        return;
    for (std::size_t c = 0; c < numChannels_; ++c) {
        float* channel = buffers_.data() + c * stride_;
        std::memmove(channel, channel + drop, (filled_ - drop) * sizeof(float));
    }
    base_ += static_cast<std::int64_t>(drop);
    filled_ -= drop;
}

bool Resampler::outputReady() const { return position_ + halfTaps_ < base_ + static_cast<std::int64_t>(filled_); }

void Resampler::locateOutput()
{
    const double x = static_cast<double>(nextOutput_) * stepFrames_;
    const double whole = std::floor(x);
    position_ = static_cast<std::int64_t>(whole);
    const double scaled = (x - whole) * static_cast<double>(numPhases_);
    phase_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(scaled), numPhases_ - 1);
    blend_ = static_cast<float>(scaled - static_cast<double>(phase_));
}

// All the frames that are ready, in runs that the kernels compute without checks.
std::size_t Resampler::pullExact(float* const* output, std::size_t offset, std::size_t maxFrames)
{
    // Output k frames ahead sits at position_ + (phase_ + k * step) / numPhases_; it is ready while
    // that position's last tap lies inside the window.
    const std::int64_t lastPosition = base_ + static_cast<std::int64_t>(filled_) - halfTaps_ - 1;
    if (lastPosition < position_)
        return 0;
    const auto reach = static_cast<std::uint64_t>(lastPosition - position_ + 1) * numPhases_ - 1 - phase_;
    const auto ready = static_cast<std::size_t>(std::min<std::uint64_t>(reach / stepNumerator_ + 1, maxFrames));

    ExactRun run;
    run.table = table_.data();
    run.taps = tapsPadded_;
    run.count = ready;
    run.numPhases = numPhases_;
    run.wholeSteps = stepNumerator_ / numPhases_;
    run.partSteps = stepNumerator_ % numPhases_;
    const auto start = static_cast<std::size_t>(position_ - halfTaps_ + 1 - base_);
    std::size_t c = 0;
    for (; c < numChannels_; c += run.input[1] ? 2 : 1) {
        run.phase = phase_;
        run.input[0] = buffers_.data() + c * stride_ + start;
        run.output[0] = output[c] + offset;
        run.input[1] = c + 1 < numChannels_ ? run.input[0] + stride_ : nullptr;
        run.output[1] = c + 1 < numChannels_ ? output[c + 1] + offset : nullptr;
        (run.input[1] ? kernels_.pair : kernels_.single)(run);
    }
    phase_ = run.phase;
    position_ += static_cast<std::int64_t>(run.advanced);
    nextOutput_ += ready;
    return ready;
}

// Rates without an exact table: each frame blends the two rows around its phase.
std::size_t Resampler::pullInterpolated(float* const* output, std::size_t offset, std::size_t maxFrames)
{
    std::size_t produced = 0;
    for (; produced < maxFrames && outputReady(); ++produced) {
        const auto start = static_cast<std::size_t>(position_ - halfTaps_ + 1 - base_);
        const float* row = table_.data() + phase_ * tapsPadded_;
        for (std::size_t c = 0; c < numChannels_; ++c) {
            const float* input = buffers_.data() + c * stride_ + start;
            const float a = weightedSum(input, row, tapsPadded_);
            const float b = weightedSum(input, row + tapsPadded_, tapsPadded_);
            output[c][offset + produced] = a + blend_ * (b - a);
        }
        ++nextOutput_;
        locateOutput();
    }
    return produced;
}

// After the end the window continues with zeros, as far as the last output's taps reach.
void Resampler::padWithZeros()
{
    compact();
    const std::int64_t end = static_cast<std::int64_t>(inputFrames_) + halfTaps_;
    const std::int64_t have = base_ + static_cast<std::int64_t>(filled_);
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(end - have, 0, static_cast<std::int64_t>(capacity_ - filled_)));
    if (count == 0)
        throw std::logic_error("Resampler: no room for the trailing zeros");
    for (std::size_t c = 0; c < numChannels_; ++c)
        std::fill_n(buffers_.data() + c * stride_ + filled_, count, 0.0f);
    filled_ += count;
}

std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels, double sourceRate, double targetRate)
{
    Resampler resampler(sourceRate, targetRate, channels.size());
    const std::size_t frames = channels.front().size();
    std::vector<std::vector<float>> result(channels.size());
    for (auto& channel : result)
        channel.resize(resampledLength(frames, resampler.ratio()));
    std::vector<float*> out(channels.size());
    std::size_t pulled = 0;
    auto pullReady = [&] {
        for (std::size_t c = 0; c < channels.size(); ++c)
            out[c] = result[c].data() + pulled;
        pulled += resampler.pull(out.data(), result.front().size() - pulled);
    };
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(resampler.writableFrames(), frames - done);
        for (std::size_t c = 0; c < channels.size(); ++c)
            std::copy_n(channels[c].data() + done, n, resampler.inputSlot(c));
        resampler.commit(n);
        done += n;
        pullReady();
    }
    resampler.finish();
    pullReady();
    return result;
}

}  // namespace korvex::audio
