#include "RealFft.h"

#include <algorithm>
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

// A mixed-radix complex FFT in Stockham order (each pass reads one array and writes the other in order,
// so no bit reversal): radix 4 first, then 2, 3, 5 and any other prime (a plain DFT). A pass's innermost loop runs
// over contiguous elements with one twiddle, which the compiler vectorises once the stride has grown.
// Unnormalised; `inverse` flips the sign of the exponent.
class ComplexFft {
public:
    ComplexFft(std::size_t size, bool inverse) : points(size), work(size), other(size)
    {
        const double sign = inverse ? 1.0 : -1.0;
        std::size_t remaining = size;
        const auto takeFactor = [&](std::size_t radix) {
            while (remaining % radix == 0 && remaining > 1) {
                radices.push_back(radix);
                remaining /= radix;
            }
        };
        for (const std::size_t radix : {std::size_t {4}, std::size_t {2}, std::size_t {3}, std::size_t {5}})
            takeFactor(radix);
        // Odd candidates from 7: once one's square passes what remains, what remains is prime.
        for (std::size_t radix = 7; remaining > 1; radix += 2) {
            const std::size_t factor = radix * radix > remaining ? remaining : radix;
            while (remaining % factor == 0 && remaining > 1) {
                radices.push_back(factor);
                remaining /= factor;
            }
        }

        std::size_t length = size;
        for (const std::size_t radix : radices) {
            const std::size_t m = length / radix;
            twiddleStarts.push_back(twiddles.size());
            rootStarts.push_back(roots.size());
            for (std::size_t index = 0; index < m; ++index)
                for (std::size_t r = 1; r < radix; ++r)
                    twiddles.emplace_back(std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(r * index) / static_cast<double>(length)));
            for (std::size_t j = 0; j < radix; ++j)
                roots.emplace_back(std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(radix)));
            largestRadix = std::max(largestRadix, radix);
            length = m;
        }
        gathered.resize(largestRadix);
        this->sign = static_cast<float>(sign);
    }

    // out must not be in.
    void transform(const Complex* in, Complex* out) const
    {
        if (radices.empty()) {
            out[0] = in[0];
            return;
        }
        std::copy(in, in + points, work.begin());
        Complex* x = work.data();
        Complex* y = other.data();
        std::size_t length = points, stride = 1;
        for (std::size_t stage = 0; stage < radices.size(); ++stage) {
            const std::size_t radix = radices[stage];
            const std::size_t m = length / radix;
            const Complex* tw = twiddles.data() + twiddleStarts[stage];
            switch (radix) {
                case 4: pass4(x, y, m, stride, tw); break;
                case 2: pass2(x, y, m, stride, tw); break;
                case 3: pass3(x, y, m, stride, tw); break;
                case 5: pass5(x, y, m, stride, tw); break;
                default: passGeneric(x, y, m, stride, tw, radix, roots.data() + rootStarts[stage]); break;
            }
            std::swap(x, y);
            length = m;
            stride *= radix;
        }
        std::copy(x, x + points, out);
    }

private:
    static void pass2(const Complex* x, Complex* y, std::size_t m, std::size_t s, const Complex* tw)
    {
        for (std::size_t i = 0; i < m; ++i) {
            const Complex w = tw[i];
            const Complex* a = x + s * i;
            Complex* b = y + s * 2 * i;
            for (std::size_t q = 0; q < s; ++q) {
                const Complex a0 = a[q], a1 = a[q + s * m];
                b[q] = a0 + a1;
                b[q + s] = (a0 - a1) * w;
            }
        }
    }

    void pass4(const Complex* x, Complex* y, std::size_t m, std::size_t s, const Complex* tw) const
    {
        const float rotate = sign;  // multiplies by sign * i
        for (std::size_t i = 0; i < m; ++i) {
            const Complex w1 = tw[3 * i], w2 = tw[3 * i + 1], w3 = tw[3 * i + 2];
            const Complex* a = x + s * i;
            Complex* b = y + s * 4 * i;
            const std::size_t sm = s * m;
            for (std::size_t q = 0; q < s; ++q) {
                const Complex a0 = a[q], a1 = a[q + sm], a2 = a[q + 2 * sm], a3 = a[q + 3 * sm];
                const Complex t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, d = a1 - a3;
                const Complex t3(-rotate * d.imag(), rotate * d.real());
                b[q] = t0 + t2;
                b[q + s] = (t1 + t3) * w1;
                b[q + 2 * s] = (t0 - t2) * w2;
                b[q + 3 * s] = (t1 - t3) * w3;
            }
        }
    }

    void pass3(const Complex* x, Complex* y, std::size_t m, std::size_t s, const Complex* tw) const
    {
        const float sine = sign * 0.866025403784438647f;  // sign * sin(2 pi / 3)
        for (std::size_t i = 0; i < m; ++i) {
            const Complex w1 = tw[2 * i], w2 = tw[2 * i + 1];
            const Complex* a = x + s * i;
            Complex* b = y + s * 3 * i;
            const std::size_t sm = s * m;
            for (std::size_t q = 0; q < s; ++q) {
                const Complex a0 = a[q], a1 = a[q + sm], a2 = a[q + 2 * sm];
                const Complex sum = a1 + a2, d = a1 - a2;
                const Complex t = a0 - 0.5f * sum;
                const Complex u(-sine * d.imag(), sine * d.real());
                b[q] = a0 + sum;
                b[q + s] = (t + u) * w1;
                b[q + 2 * s] = (t - u) * w2;
            }
        }
    }

    void pass5(const Complex* x, Complex* y, std::size_t m, std::size_t s, const Complex* tw) const
    {
        const float c1 = 0.309016994374947424f, c2 = -0.809016994374947424f;  // cos(2 pi / 5), cos(4 pi / 5)
        const float s1 = sign * 0.951056516295153572f, s2 = sign * 0.587785252292473129f;
        for (std::size_t i = 0; i < m; ++i) {
            const Complex* w = tw + 4 * i;
            const Complex* a = x + s * i;
            Complex* b = y + s * 5 * i;
            const std::size_t sm = s * m;
            for (std::size_t q = 0; q < s; ++q) {
                const Complex a0 = a[q], a1 = a[q + sm], a2 = a[q + 2 * sm], a3 = a[q + 3 * sm], a4 = a[q + 4 * sm];
                const Complex t1 = a1 + a4, t2 = a2 + a3, t3 = a1 - a4, t4 = a2 - a3;
                const Complex m1 = a0 + c1 * t1 + c2 * t2, m2 = a0 + c2 * t1 + c1 * t2;
                const Complex e1 = s1 * t3 + s2 * t4, e2 = s2 * t3 - s1 * t4;
                const Complex n1(-e1.imag(), e1.real()), n2(-e2.imag(), e2.real());  // i e1, i e2
                b[q] = a0 + t1 + t2;
                b[q + s] = (m1 + n1) * w[0];
                b[q + 2 * s] = (m2 + n2) * w[1];
                b[q + 3 * s] = (m2 - n2) * w[2];
                b[q + 4 * s] = (m1 - n1) * w[3];
            }
        }
    }

    // Any odd prime p: the inputs paired as a_r + a_(p-r) and a_r - a_(p-r), so each output pair b_k,
    // b_(p-k) takes real cosine and sine weights of the sums and differences.
    void passGeneric(const Complex* x, Complex* y, std::size_t m, std::size_t s, const Complex* tw, std::size_t p, const Complex* root) const
    {
        const std::size_t half = (p - 1) / 2;
        Complex* sums = gathered.data();
        Complex* differences = gathered.data() + half;
        for (std::size_t i = 0; i < m; ++i) {
            const Complex* a = x + s * i;
            Complex* b = y + s * p * i;
            const Complex* w = tw + (p - 1) * i;
            for (std::size_t q = 0; q < s; ++q) {
                const Complex a0 = a[q];
                Complex total = a0;
                for (std::size_t r = 1; r <= half; ++r) {
                    const Complex lower = a[q + r * s * m], upper = a[q + (p - r) * s * m];
                    sums[r - 1] = lower + upper;
                    differences[r - 1] = lower - upper;
                    total += sums[r - 1];
                }
                b[q] = total;
                for (std::size_t k = 1; k <= half; ++k) {
                    Complex even = a0, odd = 0.0f;
                    std::size_t j = 0;
                    for (std::size_t r = 1; r <= half; ++r) {
                        j += k;
                        if (j >= p)
                            j -= p;
                        even += root[j].real() * sums[r - 1];
                        odd += root[j].imag() * differences[r - 1];
                    }
                    const Complex turned(-odd.imag(), odd.real());  // i odd; the roots carry the sign
                    b[q + k * s] = (even + turned) * w[k - 1];
                    b[q + (p - k) * s] = (even - turned) * w[p - k - 1];
                }
            }
        }
    }

    std::size_t points;
    float sign = -1.0f;
    std::vector<std::size_t> radices;
    std::vector<std::size_t> twiddleStarts, rootStarts;
    std::vector<Complex> twiddles;  // per pass: for each group i, w^(r i) for r = 1 .. radix - 1
    std::vector<Complex> roots;     // per pass: the radix's roots of unity
    std::size_t largestRadix = 1;
    mutable std::vector<Complex> work, other, gathered;
};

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
            // e^(+2 pi i k / N): undoes the odd samples' shift when the inverse packs the halves (and,
            // conjugated, applies it when the forward transform splits them).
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
}

void RealFft::forward(const Signal& time, Spectrum& spectrum) const
{
    forwardCount.fetch_add(1, std::memory_order_relaxed);
    const auto n = static_cast<std::size_t>(points);
    Complex* out = spectrum.data();
    if (points % 2 == 0) {
        // Z = FFT of z = even + i odd samples; X[k] = E[k] + e^(-2 pi i k / N) O[k], with
        // E[k] = (Z[k] + conj Z[M-k]) / 2 and O[k] = -i (Z[k] - conj Z[M-k]) / 2.
        const std::size_t half = n / 2;
        plans->forward.transform(reinterpret_cast<const Complex*>(time.data()), out);
        const Complex* twiddle = plans->unpack.data();
        const Complex z0 = out[0];
        out[0] = {z0.real() + z0.imag(), 0.0f};
        out[half] = {z0.real() - z0.imag(), 0.0f};
        for (std::size_t k = 1, j = half - 1; k <= j; ++k, --j) {
            const Complex zk = out[k], zj = out[j];
            const auto bin = [&](std::size_t at, Complex a, Complex b) {
                const Complex mirror = std::conj(b);
                const Complex even = 0.5f * (a + mirror);
                const Complex odd = Complex(0.0f, -0.5f) * (a - mirror);
                return even + std::conj(twiddle[at]) * odd;
            };
            out[k] = bin(k, zk, zj);
            if (j != k)
                out[j] = bin(j, zj, zk);
        }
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
