#pragma once

// A real-to-complex FFT of one size, and the aligned arrays it works on.
//
// Backed by FFTW's single-precision build: its plans for the mixed-radix sizes this processor uses
// (sample rate x 0.12 is rarely a power of two) run several times faster than a plain radix-2 FFT of
// the next power of two would. Planning is not thread-safe in FFTW, so every plan is made and
// destroyed under one process-wide lock, on the message thread; executing a plan on arrays from
// FftArray is safe on any thread and neither locks nor allocates.

#include <complex>
#include <cstddef>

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
    RealFft() = default;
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

private:
    void destroyPlans();

    int points = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

}  // namespace korvex::stretch
