#include "RealFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace korvex::stretch {

namespace {

// FFTW's planner keeps global state (wisdom, twiddle caches): one lock for every plan made or
// destroyed in the process. Only the message thread takes it.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

template <typename T>
FftArray<T>::FftArray(std::size_t n) : count(n)
{
    items = static_cast<T*>(fftwf_malloc(sizeof(T) * (n == 0 ? 1 : n)));
    if (items == nullptr)
        throw std::bad_alloc();
    std::memset(static_cast<void*>(items), 0, sizeof(T) * n);
}

template <typename T>
FftArray<T>::~FftArray()
{
    if (items != nullptr)
        fftwf_free(items);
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
            fftwf_free(items);
        items = std::exchange(other.items, nullptr);
        count = std::exchange(other.count, 0);
    }
    return *this;
}

template class FftArray<float>;
template class FftArray<std::complex<float>>;

RealFft::~RealFft() { destroyPlans(); }

RealFft::RealFft(RealFft&& other) noexcept
    : points(std::exchange(other.points, 0)),
      forwardPlan(std::exchange(other.forwardPlan, nullptr)),
      inversePlan(std::exchange(other.inversePlan, nullptr))
{
}

RealFft& RealFft::operator=(RealFft&& other) noexcept
{
    if (this != &other) {
        destroyPlans();
        points = std::exchange(other.points, 0);
        forwardPlan = std::exchange(other.forwardPlan, nullptr);
        inversePlan = std::exchange(other.inversePlan, nullptr);
    }
    return *this;
}

void RealFft::destroyPlans()
{
    if (forwardPlan == nullptr && inversePlan == nullptr) {
        points = 0;
        return;
    }
    const std::lock_guard lock(plannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
    forwardPlan = inversePlan = nullptr;
    points = 0;
}

void RealFft::prepare(int size)
{
    if (size < 2)
        throw std::invalid_argument("FFT size must be at least 2");
    if (size == points)
        return;
    destroyPlans();

    Signal time(static_cast<std::size_t>(size));
    Spectrum spectrum(static_cast<std::size_t>(size / 2 + 1));
    auto* complexData = reinterpret_cast<fftwf_complex*>(spectrum.data());

    const std::lock_guard lock(plannerMutex());
    // ESTIMATE plans in milliseconds. MEASURE took seconds for 5760 points on the message thread and
    // its plans ran no faster here (fwd + inv about 26 us either way), so it buys nothing.
    forwardPlan = fftwf_plan_dft_r2c_1d(size, time.data(), complexData, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d(size, complexData, time.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (forwardPlan == nullptr || inversePlan == nullptr)
        throw std::runtime_error("FFTW could not plan a transform of this size");
    points = size;
}

void RealFft::forward(const Signal& time, Spectrum& spectrum) const
{
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), time.data(),
        reinterpret_cast<fftwf_complex*>(spectrum.data()));
}

void RealFft::inverse(Spectrum& spectrum, Signal& time) const
{
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan),
        reinterpret_cast<fftwf_complex*>(spectrum.data()), time.data());
}

}  // namespace korvex::stretch
