/*
 * Computes runs of output frames for rates with an exact phase table. Each frame is the dot
 * product of `taps` input frames with one table row. Between frames the input moves by wholeSteps
 * frames and the phase by partSteps, with one extra frame whenever the phase reaches numPhases.
 * exactRunKernels picks the AVX2/FMA loops at run time when they were compiled in and the
 * processor reports both features, and the portable loops otherwise. Every kernel writes phase and
 * advanced back so that the next run resumes where this one stopped, and every loop walks the
 * weights eight at a time.
 */
#include "ResamplerKernels.h"

#if defined(__GNUC__) && defined(__x86_64__)
// Set only for GCC-compatible compilers on x86-64, where the target attribute and
// __builtin_cpu_supports used below exist.
#define KORVEX_RESAMPLER_AVX2 1
#include <immintrin.h>
#endif

namespace korvex::audio {

namespace {

// One output's step: with numPhases 3, wholeSteps 1 and partSteps 2, phase 2 becomes 4 and wraps
// to 1, and offset grows by 2. One subtraction is enough because phase and partSteps both stay
// below numPhases.
inline void step(ExactRun& run, std::size_t& offset)
{
    offset += run.wholeSteps;
    run.phase += run.partSteps;
    if (run.phase >= run.numPhases) {
        run.phase -= run.numPhases;
        ++offset;
    }
}

// offset counts input frames from input[0]; its total becomes advanced so that the caller can move
// its position by it.
void portableSingle(ExactRun& run)
{
    std::size_t offset = 0;
    for (std::size_t f = 0; f < run.count; ++f) {
        const float* weights = run.table + run.phase * run.taps;
        run.output[0][f] = weightedSum(run.input[0] + offset, weights, run.taps);
        step(run, offset);
    }
    run.advanced = offset;
}

// Both channels read the same weight row at the same offset, so the stepping runs once per frame
// for the pair.
void portablePair(ExactRun& run)
{
    std::size_t offset = 0;
    for (std::size_t f = 0; f < run.count; ++f) {
        const float* weights = run.table + run.phase * run.taps;
        run.output[0][f] = weightedSum(run.input[0] + offset, weights, run.taps);
        run.output[1][f] = weightedSum(run.input[1] + offset, weights, run.taps);
        step(run, offset);
    }
    run.advanced = offset;
}

#if KORVEX_RESAMPLER_AVX2

// Adds the upper four lanes onto the lower four, which leaves four partial sums to reduce.
__attribute__((target("avx2,fma"))) inline __m128 fold(__m256 v)
{
    return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

// The run's fields live in registers for the loop: stores through the output pointers could otherwise
// make the compiler reload and store them every frame.
__attribute__((target("avx2,fma"))) void avx2Single(ExactRun& run)
{
    const float* input = run.input[0];
    float* out = run.output[0];
    const float* table = run.table;
    const std::size_t taps = run.taps, count = run.count;
    const std::uint64_t numPhases = run.numPhases, wholeSteps = run.wholeSteps, partSteps = run.partSteps;
    std::uint64_t phase = run.phase;
    for (std::size_t f = 0; f < count; ++f) {
        const float* weights = table + phase * taps;
        __m256 sum = _mm256_setzero_ps();
        for (std::size_t i = 0; i < taps; i += 8)
            sum = _mm256_fmadd_ps(_mm256_loadu_ps(input + i), _mm256_loadu_ps(weights + i), sum);
        __m128 s = fold(sum);
        // Adds lanes 2 and 3 onto lanes 0 and 1, then lane 1 onto lane 0, which leaves the full
        // sum in lane 0.
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
        out[f] = _mm_cvtss_f32(s);
        // The same stepping as step(), applied to the local copies.
        input += wholeSteps;
        phase += partSteps;
        if (phase >= numPhases) {
            phase -= numPhases;
            ++input;
        }
    }
    // The pointer distance is the number of input frames moved past, the same count the portable
    // loops keep in offset.
    run.advanced = static_cast<std::size_t>(input - run.input[0]);
    run.phase = phase;
}

// Both channels share the weights and one reduction: lanes of a carry the left sums, of b the right.
__attribute__((target("avx2,fma"))) void avx2Pair(ExactRun& run)
{
    const float* left = run.input[0];
    // Kept as a distance so that only one pointer advances per frame, and the right input always
    // moves in step with the left.
    const std::ptrdiff_t toRight = run.input[1] - run.input[0];
    float* outLeft = run.output[0];
    float* outRight = run.output[1];
    const float* table = run.table;
    const std::size_t taps = run.taps, count = run.count;
    const std::uint64_t numPhases = run.numPhases, wholeSteps = run.wholeSteps, partSteps = run.partSteps;
    std::uint64_t phase = run.phase;
    for (std::size_t f = 0; f < count; ++f) {
        const float* weights = table + phase * taps;
        const float* right = left + toRight;
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
        for (std::size_t i = 0; i < taps; i += 8) {
            const __m256 w = _mm256_loadu_ps(weights + i);
            a = _mm256_fmadd_ps(_mm256_loadu_ps(left + i), w, a);
            b = _mm256_fmadd_ps(_mm256_loadu_ps(right + i), w, b);
        }
        const __m128 a4 = fold(a), b4 = fold(b);
        __m128 s = _mm_add_ps(_mm_unpacklo_ps(a4, b4), _mm_unpackhi_ps(a4, b4));  // a0+a2 b0+b2 a1+a3 b1+b3
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));                                     // a, b in lanes 0 and 1
        outLeft[f] = _mm_cvtss_f32(s);
        outRight[f] = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
        left += wholeSteps;
        phase += partSteps;
        if (phase >= numPhases) {
            phase -= numPhases;
            ++left;
        }
    }
    run.advanced = static_cast<std::size_t>(left - run.input[0]);
    run.phase = phase;
}

#endif

}  // namespace

// Eight independent sums let the compiler keep them in vector registers.
float weightedSum(const float* input, const float* weights, std::size_t count)
{
    // count must be a multiple of 8, or the inner loop reads past it.
    float sums[8] = {};
    for (std::size_t i = 0; i < count; i += 8)
        for (std::size_t k = 0; k < 8; ++k)
            sums[k] += input[i + k] * weights[i + k];
    // The FMA loops round once per tap and fold the lanes in another order, so their results may
    // differ from these in the last bits.
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}

ExactRunKernels portableExactRunKernels() { return {portableSingle, portablePair}; }

ExactRunKernels exactRunKernels()
{
#if KORVEX_RESAMPLER_AVX2
    // Checked on each call; a Resampler calls it once, when its kernels_ member is initialised.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return {avx2Single, avx2Pair};
#endif
    return portableExactRunKernels();
}

}  // namespace korvex::audio
