/*
 * Times a forward-plus-inverse real FFT pair with the processor's RealFft and then with FFTW's
 * single-precision plans, at each listed size, and prints microseconds per pair and their ratio.
 * Each size gets one seeded noise buffer and one spectrum buffer that both FFTs use in turn. The
 * FFTW plans are made only after RealFft's timing, over the same buffers, and are destroyed before
 * the next size.
 */
#include "StretchBenchFft.h"

#include "stretch/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

namespace korvex::stretch::bench {

namespace {

double threadMicros()
{
    timespec now {};
    // Thread CPU time leaves out time the thread spends descheduled or in other threads.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// The best of five runs of `rounds` calls, per call: the least disturbed by the rest of the machine.
template <typename Pair>
double microsPerPair(int rounds, Pair&& pair)
{
    // Starts above any real timing, so the first run always sets it.
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const double started = threadMicros();
        for (int r = 0; r < rounds; ++r)
            pair();
        best = std::min(best, (threadMicros() - started) / rounds);
    }
    return best;
}

}  // namespace

void printFftComparison(int rounds)
{
    std::printf("\nReal FFT, a forward and an inverse transform (us of thread CPU time, best of 5 x %d):\n", rounds);
    std::printf("  %-6s %-26s %8s %8s %8s\n", "size", "where", "ours", "FFTW", "ours/FFTW");
    const struct {
        int size;
        const char* where;
    } sizes[] = {{5292, "44.1 kHz (2^2 3^3 7^2)"}, {5760, "48 kHz (2^7 3^2 5)"}, {10584, "88.2 kHz"}, {11520, "96 kHz"}, {4096, "a power of two"}};
    // A fixed seed gives every run and size the same input.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const auto& [size, where] : sizes) {
        const auto n = static_cast<std::size_t>(size);
        Signal time(n);
        // A real input of n samples has n/2+1 bins, for example 2647 for 5292.
        Spectrum spectrum(n / 2 + 1);
        for (std::size_t i = 0; i < n; ++i)
            time[i] = uniform(random);

        RealFft ours;
        ours.prepare(size);
        const double oursMicros = microsPerPair(rounds, [&] {
            ours.forward(time, spectrum);
            ours.inverse(spectrum, time);
            time[0] *= 1.0f / static_cast<float>(size);  // keeps the numbers from growing
        });

        auto* complexData = reinterpret_cast<fftwf_complex*>(spectrum.data());
        // ESTIMATE, as the processor planned: MEASURE took seconds at these sizes and ran no faster.
        const fftwf_plan forward = fftwf_plan_dft_r2c_1d(size, time.data(), complexData, FFTW_ESTIMATE);
        // FFTW_DESTROY_INPUT lets the inverse overwrite complexData, which the next forward call
        // rewrites anyway.
        const fftwf_plan inverse = fftwf_plan_dft_c2r_1d(size, complexData, time.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        const double fftwMicros = microsPerPair(rounds, [&] {
            fftwf_execute_dft_r2c(forward, time.data(), complexData);
            fftwf_execute_dft_c2r(inverse, complexData, time.data());
            // FFTW's inverse is unnormalised, so each pair multiplies the signal by size.
            time[0] *= 1.0f / static_cast<float>(size);
        });
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);

        std::printf("  %-6d %-26s %8.1f %8.1f %8.2fx\n", size, where, oursMicros, fftwMicros, oursMicros / fftwMicros);
    }
}

}  // namespace korvex::stretch::bench
