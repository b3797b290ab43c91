#pragma once

// A real-to-complex FFT of one size, and the aligned arrays it works on.
//
// A mixed-radix FFT of our own: the sizes this processor uses are sample rate x 0.12 (5760 at 48 kHz,
// 5292 at 44.1 kHz), rarely a power of two, and its radix 2, 3, 4 and 5 passes and a paired DFT for
// larger primes (7 at 44.1 kHz) take them directly. An even size runs as a complex FFT of
// half the size plus one pass that splits the halves apart; an odd one as a complex FFT of the full
// size. All tables and scratch arrays are made in prepare(), on the message thread; forward() and
// inverse() neither lock nor allocate. One RealFft is used by one thread at a time (its scratch arrays
// are shared by both directions).

#include <complex>
#include <cstddef>
#include <memory>

namespace korvex::stretch {

// An owning, SIMD-aligned array of T (float or std::complex<float>), zero-filled on allocation.
template <typename T>
class FftArray {
public:
    FftArray() = default;
    explicit FftArray(std::size_t count);
    ~FftArray();
    FftArray(FftArray&& other) noexcept;
    FftArray& operator=(FftArray&& other) noexcept;
    FftArray(const FftArray&) = delete;
    FftArray& operator=(const FftArray&) = delete;

    T* data() const { return items; }
    std::size_t size() const { return count; }
    T& operator[](std::size_t i) const { return items[i]; }

private:
    T* items = nullptr;
    std::size_t count = 0;
};

using Spectrum = FftArray<std::complex<float>>;
using Signal = FftArray<float>;

class RealFft {
public:
    RealFft();
    ~RealFft();
    RealFft(RealFft&& other) noexcept;
    RealFft& operator=(RealFft&& other) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // Message thread. Plans both directions for `size` real points (any size >= 2).
    void prepare(int size);

    int size() const { return points; }
    int bins() const { return points / 2 + 1; }

    // Any thread, on arrays made by FftArray. Forward: size() reals to bins() complex values.
    void forward(const Signal& time, Spectrum& spectrum) const;
    // Inverse, unnormalised (the result is size() times the signal); overwrites `spectrum`.
    void inverse(Spectrum& spectrum, Signal& time) const;

    // Any thread. Forward transforms run in this process so far (tests count the work of a block).
    static long forwardTransforms();

private:
    struct Plans;

    int points = 0;
    std::unique_ptr<Plans> plans;
};

}  // namespace korvex::stretch
