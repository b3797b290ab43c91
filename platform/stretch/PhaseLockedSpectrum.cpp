#include "PhaseLockedSpectrum.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <utility>

namespace korvex::stretch {

namespace {

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

// Principal value in [-pi, pi].
float wrap(float phase) { return phase - twoPi * std::floor(phase / twoPi + 0.5f); }

// A region's phase may not come from history when the previous frame was this far below the loudest
// bin of the current one: the stored phase is then noise, and a neighbour knows better.
constexpr float historyFloor = 1.0e-6f;
// Peaks quieter than this, relative to the loudest bin, are left inside their neighbours' regions.
constexpr float peakFloor = 1.0e-9f;
// Energy may move within the synthesis frame at most this far from its centre (as a fraction of the
// FFT size), so that nothing wraps around the circular frame.
constexpr float maxDelayFraction = 0.375f;

}  // namespace

void PhaseLockedSpectrum::configure(int channels, int size)
{
    channelCount = channels;
    fftSize = size;
    binCount = size / 2 + 1;
    power.assign(static_cast<std::size_t>(binCount), 0.0f);
    // A peak is louder than the two bins on either side, so peaks are at least three bins apart.
    regions.assign(static_cast<std::size_t>(binCount / 3 + 2), Region{});
    // Each region is reached once from its history and at most twice from a neighbour.
    heap.assign(regions.size() * 3 + 4, Edge{});
    previous.clear();
    for (int c = 0; c < channels; ++c)
        previous.emplace_back(static_cast<std::size_t>(binCount));
    previousRotation.assign(static_cast<std::size_t>(binCount), 0.0f);
    previousPower.assign(static_cast<std::size_t>(binCount), 0.0f);
    nextRotation.assign(static_cast<std::size_t>(binCount), 0.0f);
    previousPeakOf.assign(static_cast<std::size_t>(binCount), 0);
    nextPeakOf.assign(static_cast<std::size_t>(binCount), 0);
    previousOffsetOf.assign(static_cast<std::size_t>(binCount), 0.0f);
    nextOffsetOf.assign(static_cast<std::size_t>(binCount), 0.0f);
    nextPower.assign(static_cast<std::size_t>(binCount), 0.0f);
    reset();
}

void PhaseLockedSpectrum::reset()
{
    std::fill(previousPower.begin(), previousPower.end(), 0.0f);
    std::fill(previousRotation.begin(), previousRotation.end(), 0.0f);
    std::iota(previousPeakOf.begin(), previousPeakOf.end(), 0);
    std::fill(previousOffsetOf.begin(), previousOffsetOf.end(), 0.0f);
    hasPrevious = false;
}

void PhaseLockedSpectrum::process(Spectrum* analysis, Spectrum* synthesis, const FrameInfo& info)
{
    if (synthesis == nullptr) {
        // Priming: only the spectra are needed, to measure the next frame's phase advances. With no
        // output phases kept, the next frame places its regions from each other.
        std::fill(previousPower.begin(), previousPower.end(), 0.0f);
        std::fill(nextPower.begin(), nextPower.end(), 0.0f);
        std::iota(nextPeakOf.begin(), nextPeakOf.end(), 0);
        std::fill(nextOffsetOf.begin(), nextOffsetOf.end(), 0.0f);
        remember(analysis);
        return;
    }
    findRegions(analysis);
    measureRegions(analysis, info);
    assignPhases(info.analysisHop, info.synthesisHop, info.transpose);
    render(analysis, synthesis, info.transpose);
    remember(analysis);
}

void PhaseLockedSpectrum::findRegions(const Spectrum* analysis)
{
    float loudest = 0.0f;
    for (int k = 0; k < binCount; ++k) {
        float sum = 0.0f;
        for (int c = 0; c < channelCount; ++c)
            sum += std::norm(analysis[c][static_cast<std::size_t>(k)]);
        power[static_cast<std::size_t>(k)] = sum;
        loudest = std::max(loudest, sum);
    }
    currentMax = loudest;

    const float threshold = std::max(loudest * peakFloor, 1.0e-24f);
    const float* p = power.data();
    regionCount = 0;
    const int capacity = static_cast<int>(regions.size());
    for (int k = 2; k + 2 < binCount && regionCount < capacity; ++k) {
        const float v = p[k];
        if (v > threshold && v > p[k - 1] && v >= p[k + 1] && v > p[k - 2] && v >= p[k + 2]) {
            regions[static_cast<std::size_t>(regionCount++)].peak = k;
            k += 2;  // neither of the next two bins can be a peak
        }
    }
    if (regionCount == 0)
        return;

    regions[0].start = 0;
    for (int r = 1; r < regionCount; ++r) {
        int lowest = regions[static_cast<std::size_t>(r - 1)].peak + 1;
        const int last = regions[static_cast<std::size_t>(r)].peak;
        for (int k = lowest + 1; k <= last; ++k)
            if (p[k] < p[lowest])
                lowest = k;
        regions[static_cast<std::size_t>(r)].start = lowest;
    }
}

void PhaseLockedSpectrum::measureRegions(const Spectrum* analysis, const FrameInfo& info)
{
    const int analysisHop = info.analysisHop;
    const int synthesisHop = info.synthesisHop;
    const float transpose = info.transpose;
    const float binToRadians = twoPi / static_cast<float>(fftSize);
    const float stretch = analysisHop > 0
        ? std::clamp(static_cast<float>(synthesisHop) / static_cast<float>(analysisHop), 0.125f, 8.0f)
        : 8.0f;
    const float maxDelay = maxDelayFraction * static_cast<float>(fftSize);
    const float* p = power.data();

    for (int r = 0; r < regionCount; ++r) {
        Region& region = regions[static_cast<std::size_t>(r)];
        const auto k = static_cast<std::size_t>(region.peak);

        int reference = 0;
        for (int c = 1; c < channelCount; ++c)
            if (std::norm(analysis[c][k]) > std::norm(analysis[reference][k]))
                reference = c;
        region.reference = reference;
        const std::complex<float> x = analysis[reference][k];
        region.inputPhase = fast::arg(x);

        // Parabola through the log powers around the peak: a frequency within a few hundredths of a
        // bin, good enough to unwrap the phase advance at any analysis hop up to the frame length.
        const float a = fast::log(p[k - 1] + 1.0e-30f);
        const float b = fast::log(p[k] + 1.0e-30f);
        const float cc = fast::log(p[k + 1] + 1.0e-30f);
        const float curvature = a - 2.0f * b + cc;
        const float offset = curvature < 0.0f ? std::clamp(0.5f * (a - cc) / curvature, -0.5f, 0.5f) : 0.0f;
        float omega = (static_cast<float>(region.peak) + offset) * binToRadians;
        // The partial's phase advance is measured from the peak that held it in the previous frame,
        // not from this peak's bin there: a gliding partial sat off that bin's centre then, and the
        // lobe of a glide turns in phase away from its centre, which would read as a frequency error
        // (of one sign, so the output would drift off pitch by it times the stretch).
        // Only a partial that was there before at about this level is followed: in noise and at an
        // attack the nearby peak of the previous frame is another component.
        int from = region.peak;
        if (hasPrevious) {
            const int before = previousPeakOf[k];
            if (before != region.peak && std::abs(before - region.peak) <= 3) {
                float then = 0.0f;
                for (int c = 0; c < channelCount; ++c)
                    then += std::norm(previous[static_cast<std::size_t>(c)][static_cast<std::size_t>(before)]);
                if (then > 0.25f * p[k] && then < 4.0f * p[k])
                    from = before;
            }
        }
        region.previousPeak = from;
        region.offset = offset;
        if (hasPrevious && analysisHop > 0) {
            // Both phases are read at the partial's own frequency, between bins: the lobe of a glide
            // turns in phase away from its centre, so a bin's phase would move with the partial's
            // place in the bin and jitter the measured frequency from frame to frame.
            const auto at = [](const std::complex<float>* bins, int bin, float fraction) {
                const int next = fraction >= 0.0f ? bin + 1 : bin - 1;
                return bins[bin] + std::abs(fraction) * (bins[next] - bins[bin]);
            };
            const float offsetThen = previousPeakOf[static_cast<std::size_t>(from)] == from ? previousOffsetOf[static_cast<std::size_t>(from)] : 0.0f;
            const std::complex<float> now = at(analysis[reference].data(), region.peak, offset);
            const std::complex<float> then = at(previous[static_cast<std::size_t>(reference)].data(), from, offsetThen);
            const float advance = fast::arg(now * std::conj(then));
            const float hop = static_cast<float>(analysisHop);
            // Unwrapped about the mean of the two peaks' frequencies, the glide's mean over the hop.
            const float guess = 0.5f * (omega + static_cast<float>(from) * binToRadians);
            omega = guess + wrap(advance - guess * hop) / hop;
        }
        region.omega = omega;
        region.binPosition = omega / binToRadians;
        region.outputFreq = omega * transpose;
        const long q = std::lround(region.binPosition * transpose);
        region.outputBin = q >= 0 && q < binCount ? static_cast<int>(q) : -1;

        // Where the region's energy sits in the frame: the phase slope across its bins, weighted by
        // power (zero for a steady partial, whose lobe has one phase in a zero-phase frame).
        const int end = r + 1 < regionCount ? regions[static_cast<std::size_t>(r + 1)].start : binCount;
        std::complex<float> slope{};
        for (int c = 0; c < channelCount; ++c) {
            const std::complex<float>* bins = analysis[c].data();
            for (int j = region.start; j + 1 < end; ++j)
                slope += bins[j + 1] * std::conj(bins[j]);
        }
        float delay = std::norm(slope) > 0.0f ? -fast::arg(slope) / binToRadians : 0.0f;
        // The latest attack at or before the energy, if the energy is new.
        region.attack = false;
        if (info.attackCount > 0 && (region.outputBin < 0 || p[k] > 2.0f * previousPower[static_cast<std::size_t>(region.outputBin)])) {
            for (int a = info.attackCount - 1; a >= 0; --a) {
                const float onset = info.attacks[a];
                if (onset <= delay) {
                    if (std::abs(onset) <= maxDelay) {
                        region.attack = true;
                        delay = onset;
                    }
                    break;
                }
            }
        }
        region.delayIn = delay;
        // Energy whose stretched place lies beyond what this frame can reach belongs to the frames
        // after (or before) it; placed at the edge instead it would sound as a pre-echo of the attack
        // coming, so it fades out over the last eighth of the frame.
        const float moved = stretch * delay;
        region.delayOut = std::clamp(moved, -maxDelay, maxDelay);
        region.gain = std::clamp(1.0f - (std::abs(moved) - maxDelay) / (0.125f * static_cast<float>(fftSize)), 0.0f, 1.0f);
        region.placed = false;
    }
}

void PhaseLockedSpectrum::assignPhases(int analysisHop, int synthesisHop, float transpose)
{
    heapSize = 0;
    int remaining = regionCount;
    const auto settle = [&](int r) {
        regions[static_cast<std::size_t>(r)].placed = true;
        --remaining;
        for (const int neighbour : { r - 1, r + 1 }) {
            if (neighbour < 0 || neighbour >= regionCount || regions[static_cast<std::size_t>(neighbour)].placed)
                continue;
            const int upper = std::max(r, neighbour);
            pushEdge({ power[static_cast<std::size_t>(regions[static_cast<std::size_t>(upper)].start)], neighbour, r });
        }
    };

    // An attack's regions are the input frame itself, moved in time to where the attack belongs:
    // phases straight from the analysis, so that they agree with each other exactly.
    const float binToRadians = twoPi / static_cast<float>(fftSize);
    for (int r = 0; r < regionCount; ++r) {
        Region& region = regions[static_cast<std::size_t>(r)];
        if (region.attack)
            region.outputPhase = wrap(region.inputPhase
                - static_cast<float>(region.peak) * binToRadians * (transpose * region.delayOut - region.delayIn));
    }
    for (int r = 0; r < regionCount; ++r)
        if (regions[static_cast<std::size_t>(r)].attack)
            settle(r);

    const float floor = currentMax * historyFloor;
    for (int r = 0; r < regionCount; ++r) {
        const Region& region = regions[static_cast<std::size_t>(r)];
        if (! region.placed && region.outputBin >= 0 && previousPower[static_cast<std::size_t>(region.outputBin)] > floor)
            pushEdge({ previousPower[static_cast<std::size_t>(region.outputBin)], r, -1 });
    }

    while (remaining > 0) {
        int to = 0;
        if (heapSize == 0) {
            // Nothing placed can reach the rest: start from the loudest of them with its own phase.
            to = -1;
            for (int r = 0; r < regionCount; ++r)
                if (! regions[static_cast<std::size_t>(r)].placed
                    && (to < 0 || power[static_cast<std::size_t>(regions[static_cast<std::size_t>(r)].peak)]
                                      > power[static_cast<std::size_t>(regions[static_cast<std::size_t>(to)].peak)]))
                    to = r;
            Region& seed = regions[static_cast<std::size_t>(to)];
            seed.outputPhase = seed.inputPhase;
        } else {
            std::pop_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(heapSize));
            const Edge edge = heap[--heapSize];
            to = edge.to;
            Region& region = regions[static_cast<std::size_t>(to)];
            if (region.placed)
                continue;
            if (edge.from < 0) {
                // The peak bin's content left the previous frame turned by that frame's rotation of
                // it; it has since advanced by omega x analysis hop in the input and must advance by
                // transpose x omega x synthesis hop in the output. Taking the turn of the very bin
                // whose advance was measured (rather than the phase of whichever peak covered it)
                // keeps a gliding partial, whose peak moves from bin to bin, free of phase steps.
                region.outputPhase = wrap(region.inputPhase + previousRotation[static_cast<std::size_t>(region.previousPeak)]
                    + region.omega * (transpose * static_cast<float>(synthesisHop) - static_cast<float>(analysisHop)));
            } else {
                placeAlongFrequency(edge.from, to, transpose);
            }
        }
        settle(to);
    }
}

void PhaseLockedSpectrum::pushEdge(Edge edge)
{
    if (heapSize >= heap.size())
        return;  // cannot happen with the capacity from configure; a lost edge only means a later seed
    heap[heapSize++] = edge;
    std::push_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(heapSize));
}

void PhaseLockedSpectrum::placeAlongFrequency(int from, int to, float transpose)
{
    const Region& a = regions[static_cast<std::size_t>(from)];
    Region& b = regions[static_cast<std::size_t>(to)];
    // In the input the two peaks are -spacing x delayIn apart in phase; the output needs
    // -transpose x spacing x delayOut (transposition widens the spacing, stretching moves the energy).
    // Keeping the input's own difference and adding only that change leaves a frame that is neither
    // stretched nor transposed exactly as it came in.
    const float spacing = static_cast<float>(b.peak - a.peak) * (twoPi / static_cast<float>(fftSize));
    const float correction = spacing * (transpose * 0.5f * (a.delayOut + b.delayOut) - 0.5f * (a.delayIn + b.delayIn));
    b.outputPhase = wrap(a.outputPhase + (b.inputPhase - a.inputPhase) - correction);
}

void PhaseLockedSpectrum::render(const Spectrum* analysis, Spectrum* synthesis, float transpose)
{
    const float binToRadians = twoPi / static_cast<float>(fftSize);
    const bool shifted = transpose != 1.0f;
    if (regionCount == 0) {
        std::fill(nextRotation.begin(), nextRotation.end(), 0.0f);
        std::iota(nextPeakOf.begin(), nextPeakOf.end(), 0);
        std::fill(nextOffsetOf.begin(), nextOffsetOf.end(), 0.0f);
    }
    if (shifted || regionCount == 0) {
        std::fill(nextPower.begin(), nextPower.end(), 0.0f);
        if (synthesis != nullptr)
            for (int c = 0; c < channelCount; ++c)
                std::memset(static_cast<void*>(synthesis[c].data()), 0, sizeof(std::complex<float>) * static_cast<std::size_t>(binCount));
    }

    for (int r = 0; r < regionCount; ++r) {
        const Region& region = regions[static_cast<std::size_t>(r)];
        const int end = r + 1 < regionCount ? regions[static_cast<std::size_t>(r + 1)].start : binCount;
        const float rotation = region.outputPhase - region.inputPhase;
        const float slope = -binToRadians * (region.delayOut - region.delayIn);
        const std::complex<float> step = fast::unit(slope);
        for (int k = region.start; k < end; ++k) {
            nextRotation[static_cast<std::size_t>(k)] = rotation + slope * static_cast<float>(k - region.peak);
            nextPeakOf[static_cast<std::size_t>(k)] = region.peak;
            nextOffsetOf[static_cast<std::size_t>(k)] = region.offset;
        }

        if (! shifted) {
            std::complex<float> turn = region.gain * fast::unit(rotation + slope * static_cast<float>(region.start - region.peak));
            for (int k = region.start; k < end; ++k) {
                if (synthesis != nullptr)
                    for (int c = 0; c < channelCount; ++c)
                        synthesis[c][static_cast<std::size_t>(k)] = analysis[c][static_cast<std::size_t>(k)] * turn;
                nextPower[static_cast<std::size_t>(k)] = power[static_cast<std::size_t>(k)];
                turn *= step;
            }
            continue;
        }

        // Transposed: each output bin reads the input one fixed (fractional) shift below it, so the lobe
        // keeps its shape. A region covers its own bins moved by that shift, cut to its input bounds
        // scaled by the factor: downwards the moved regions overlap and the scaled bounds share the
        // bins out; upwards they leave gaps, which stay empty rather than repeat a neighbour's bins
        // (a harmonic's neighbours copied next to it would fill in the old harmonic spacing).
        if (region.attack) {
            // An attack is transposed as a whole: output bin j reads the input at j / transpose, as
            // resampling would, turned by the linear phase that keeps the attack at its place in time,
            // and holes in its spectrum would spread it. Moving each region by its own shift instead
            // would part the bands that cancel each other before the attack: a pre-echo.
            const float perSource = binToRadians * (region.delayIn - transpose * region.delayOut);
            const int first = std::max(0, static_cast<int>(std::ceil(transpose * static_cast<float>(region.start))));
            const int last = std::min(binCount, static_cast<int>(std::ceil(transpose * static_cast<float>(end))));
            for (int k = region.start; k < end; ++k)
                nextRotation[static_cast<std::size_t>(k)] = perSource * static_cast<float>(k);
            if (first >= last)
                continue;
            const float sourceStep = 1.0f / transpose;
            std::complex<float> turn = region.gain * fast::unit(perSource * static_cast<float>(first) * sourceStep);
            const std::complex<float> scaledStep = fast::unit(perSource * sourceStep);
            for (int j = first; j < last; ++j, turn *= scaledStep) {
                const float source = static_cast<float>(j) * sourceStep;
                const int i = static_cast<int>(std::floor(source));
                if (i < 0 || i + 1 >= binCount)
                    continue;
                const float fraction = source - static_cast<float>(i);
                const auto ui = static_cast<std::size_t>(i);
                if (synthesis != nullptr)
                    for (int c = 0; c < channelCount; ++c)
                        synthesis[c][static_cast<std::size_t>(j)]
                            = (analysis[c][ui] + (analysis[c][ui + 1] - analysis[c][ui]) * fraction) * turn;
                nextPower[static_cast<std::size_t>(j)] = power[ui] + (power[ui + 1] - power[ui]) * fraction;
            }
            continue;
        }
        const float shift = (transpose - 1.0f) * region.binPosition;
        const float scaledLow = transpose * static_cast<float>(region.start);
        const float scaledHigh = transpose * static_cast<float>(end);
        const float low = std::max(scaledLow, static_cast<float>(region.start) + shift);
        const float high = std::min(scaledHigh, static_cast<float>(end) + shift);
        const int first = std::max(0, static_cast<int>(std::ceil(low)));
        const int last = std::min(binCount, static_cast<int>(std::ceil(high)));
        if (first >= last)
            continue;
        std::complex<float> turn = region.gain * fast::unit(rotation + slope * (static_cast<float>(first) - shift - static_cast<float>(region.peak)));
        for (int j = first; j < last; ++j, turn *= step) {
            const float source = static_cast<float>(j) - shift;
            const int i = static_cast<int>(std::floor(source));
            if (i < 0 || i + 1 >= binCount)
                continue;
            const float fraction = source - static_cast<float>(i);
            const auto ui = static_cast<std::size_t>(i);
            const float moved = power[ui] + (power[ui + 1] - power[ui]) * fraction;
            if (synthesis != nullptr)
                for (int c = 0; c < channelCount; ++c)
                    synthesis[c][static_cast<std::size_t>(j)]
                        = (analysis[c][ui] + (analysis[c][ui + 1] - analysis[c][ui]) * fraction) * turn;
            nextPower[static_cast<std::size_t>(j)] = moved;
        }
    }

    if (synthesis != nullptr)
        for (int c = 0; c < channelCount; ++c) {
            synthesis[c][0].imag(0.0f);
            if (fftSize % 2 == 0)
                synthesis[c][static_cast<std::size_t>(binCount - 1)].imag(0.0f);
        }
}

void PhaseLockedSpectrum::remember(Spectrum* analysis)
{
    // The analysis arrays become the previous frame's and the old previous ones go back to the caller
    // to be overwritten by the next transform: a pointer swap, no copy.
    for (int c = 0; c < channelCount; ++c)
        std::swap(previous[static_cast<std::size_t>(c)], analysis[c]);
    std::swap(previousRotation, nextRotation);
    std::swap(previousPeakOf, nextPeakOf);
    std::swap(previousOffsetOf, nextOffsetOf);
    std::swap(previousPower, nextPower);
    hasPrevious = true;
}

}  // namespace korvex::stretch
