#pragma once

// Polynomial stand-ins for the library's transcendental functions on the per-peak paths of the
// phase vocoder, where a frame of noise has hundreds of peaks. Accurate to about 1e-5 radians
// (atan2, sin and cos) and 1e-4 (log), far below what a phase or a peak position needs here.

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

namespace korvex::stretch::fast {

// atan2(y, x) in [-pi, pi]; 0 for (0, 0).
inline float atan2(float y, float x)
{
    const float ax = std::abs(x);
    const float ay = std::abs(y);
    const float big = std::max(ax, ay);
    if (big == 0.0f)
        return 0.0f;
    const float a = std::min(ax, ay) / big;
    const float s = a * a;
    // Minimax polynomial for atan on [0, 1].
    float r = ((((-0.0117212f * s + 0.05265332f) * s - 0.11643287f) * s + 0.19354346f) * s - 0.33262347f) * s + 0.99997726f;
    r *= a;
    if (ay > ax)
        r = std::numbers::pi_v<float> / 2.0f - r;
    if (x < 0.0f)
        r = std::numbers::pi_v<float> - r;
    return y < 0.0f ? -r : r;
}

inline float arg(std::complex<float> z) { return fast::atan2(z.imag(), z.real()); }

// Natural logarithm of a positive, normal float.
inline float log(float x)
{
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const auto exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xff) - 127);
    const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;  // mantissa - 1, in [0, 1)
    // log2(1 + m), minimax on [0, 1).
    const float log2m = m * (1.4425449f + m * (-0.7181452f + m * (0.4575485f + m * (-0.2779042f + m * (0.121797f + m * -0.02616022f)))));
    return (exponent + log2m) * std::numbers::ln2_v<float>;
}

// e^(i x), for any finite x.
inline std::complex<float> unit(float x)
{
    // Reduce to [-pi, pi], then to [-pi/2, pi/2] with the sign of the cosine.
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    x -= twoPi * std::floor(x / twoPi + 0.5f);
    float sign = 1.0f;
    if (x > std::numbers::pi_v<float> / 2.0f) {
        x = std::numbers::pi_v<float> - x;
        sign = -1.0f;
    } else if (x < -std::numbers::pi_v<float> / 2.0f) {
        x = -std::numbers::pi_v<float> - x;
        sign = -1.0f;
    }
    const float s = x * x;
    const float sine = x * (1.0f + s * (-0.16666667f + s * (0.0083333310f + s * (-0.00019840874f + s * 2.7525562e-6f))));
    const float cosine = 1.0f + s * (-0.5f + s * (0.041666638f + s * (-0.0013888378f + s * (2.4760495e-5f + s * -2.6051615e-7f))));
    return { sign * cosine, sine };
}

}  // namespace korvex::stretch::fast
