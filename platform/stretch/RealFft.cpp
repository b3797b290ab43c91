#include "RealFft.h"

#include <kissfft/kissfft.hh>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvex::stretch {

namespace {

constexpr std::align_val_t arrayAlignment {64};

std::atomic<long> forwardCount {0};

using Complex = std::complex<float>;
using ComplexFft = kissfft<float>;

}  // namespace

template <typename T>
FftArray<T>::FftArray(std::size_t n) : count(n)
{
    items = static_cast<T*>(::operator new(sizeof(T) * (n == 0 ? 1 : n), arrayAlignment));
    std::memset(static_cast<void*>(items), 0, sizeof(T) * n);
}

template <typename T>
FftArray<T>::~FftArray()
{
    if (items != nullptr)
        ::operator delete(static_cast<void*>(items), arrayAlignment);
}

template <typename T>
FftArray<T>::FftArray(FftArray&& other) noexcept
    : items(std::exchange(other.items, nullptr)), count(std::exchange(other.count, 0))
{
}

template <typename T>
FftArray<T>& FftArray<T>::operator=(FftArray&& other) noexcept
{
    if (this != &other) {
        if (items != nullptr)
            ::operator delete(static_cast<void*>(items), arrayAlignment);
        items = std::exchange(other.items, nullptr);
        count = std::exchange(other.count, 0);
    }
    return *this;
}

template class FftArray<float>;
template class FftArray<std::complex<float>>;

// Even sizes N: complex transforms of N / 2 points over the signal read as N / 2 complex values (even
// samples real, odd ones imaginary). Odd sizes: complex transforms of N points over a copy.
struct RealFft::Plans {
    Plans(int size, bool even)
        : forward(static_cast<std::size_t>(even ? size / 2 : size), false), inverse(static_cast<std::size_t>(even ? size / 2 : size), true)
    {
        if (even) {
            // e^(+2 pi i k / N): undoes the odd samples' shift when the inverse packs the halves.
            const int half = size / 2;
            unpack.resize(static_cast<std::size_t>(half));
            for (int k = 0; k < half; ++k)
                unpack[static_cast<std::size_t>(k)] = Complex(std::polar(1.0, 2.0 * std::numbers::pi * k / size));
        } else {
            input.resize(static_cast<std::size_t>(size));
            output.resize(static_cast<std::size_t>(size));
        }
    }

    ComplexFft forward;
    ComplexFft inverse;
    std::vector<Complex> unpack;
    std::vector<Complex> input;   // odd sizes: the transform's input and output
    std::vector<Complex> output;
};

RealFft::RealFft() = default;
RealFft::~RealFft() = default;

RealFft::RealFft(RealFft&& other) noexcept : points(std::exchange(other.points, 0)), plans(std::move(other.plans)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept
{
    if (this != &other) {
        points = std::exchange(other.points, 0);
        plans = std::move(other.plans);
    }
    return *this;
}

void RealFft::prepare(int size)
{
    if (size < 2)
        throw std::invalid_argument("FFT size must be at least 2");
    if (size == points)
        return;
    plans = std::make_unique<Plans>(size, size % 2 == 0);
    points = size;

    // The first pass of a radix without a butterfly of its own (7, 11, ...) sizes a scratch array: do it
    // here rather than on the audio thread.
    Signal time(static_cast<std::size_t>(size));
    Spectrum spectrum(static_cast<std::size_t>(bins()));
    forward(time, spectrum);
    inverse(spectrum, time);
    forwardCount.fetch_sub(1, std::memory_order_relaxed);
}

void RealFft::forward(const Signal& time, Spectrum& spectrum) const
{
    forwardCount.fetch_add(1, std::memory_order_relaxed);
    const auto n = static_cast<std::size_t>(points);
    Complex* out = spectrum.data();
    if (points % 2 == 0) {
        // Bins 0 to N/2 - 1, with the Nyquist bin's real part in bin 0's imaginary part.
        plans->forward.transform_real(time.data(), out);
        const float nyquist = out[0].imag();
        out[0] = {out[0].real(), 0.0f};
        out[n / 2] = {nyquist, 0.0f};
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        plans->input[i] = {time[i], 0.0f};
    plans->forward.transform(plans->input.data(), plans->output.data());
    std::memcpy(static_cast<void*>(out), plans->output.data(), sizeof(Complex) * (n / 2 + 1));
}

void RealFft::inverse(Spectrum& spectrum, Signal& time) const
{
    const auto n = static_cast<std::size_t>(points);
    Complex* x = spectrum.data();
    if (points % 2 == 0) {
        // z = even + i odd samples: Z[k] = (X[k] + conj X[M-k]) + i (X[k] - conj X[M-k]) e^(2 pi i k / N),
        // which already carries the factor 2 that makes the result N (not N / 2) times the signal.
        const std::size_t half = n / 2;
        const Complex* twiddle = plans->unpack.data();
        const auto packed = [&](std::size_t k, Complex a, Complex b) {
            const Complex mirror = std::conj(b);
            return (a + mirror) + Complex(0.0f, 1.0f) * ((a - mirror) * twiddle[k]);
        };
        x[0] = packed(0, x[0], x[half]);
        for (std::size_t k = 1, j = half - 1; k <= j; ++k, --j) {
            const Complex a = x[k];
            const Complex b = x[j];
            x[k] = packed(k, a, b);
            if (j != k)
                x[j] = packed(j, b, a);
        }
        plans->inverse.transform(x, reinterpret_cast<Complex*>(time.data()));
        return;
    }
    // The full Hermitian spectrum, then the real part of its transform.
    auto& full = plans->input;
    for (std::size_t k = 0; k <= n / 2; ++k)
        full[k] = x[k];
    for (std::size_t k = n / 2 + 1; k < n; ++k)
        full[k] = std::conj(x[n - k]);
    plans->inverse.transform(full.data(), plans->output.data());
    for (std::size_t i = 0; i < n; ++i)
        time[i] = plans->output[i].real();
}

long RealFft::forwardTransforms()
{
    return forwardCount.load(std::memory_order_relaxed);
}

}  // namespace korvex::stretch
