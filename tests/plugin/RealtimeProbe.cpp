#include "RealtimeProbe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool armed = false;
thread_local korvex::test::RealtimeCounts counts;

template <typename Function>
Function realFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void* allocate(std::size_t size)
{
    if (armed)
        ++counts.allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (armed)
        ++counts.allocations;
    const std::size_t a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release(void* p)
{
    if (p != nullptr && armed)
        ++counts.deallocations;
    std::free(p);
}

}  // namespace

namespace korvex::test {

RealtimeProbe::RealtimeProbe()
{
    ::counts = {};
    armed = true;
}

RealtimeProbe::~RealtimeProbe() { armed = false; }

RealtimeCounts RealtimeProbe::counts() const { return ::counts; }

}  // namespace korvex::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const auto real = realFunction<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (armed)
        ++counts.locks;
    return real(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static const auto real = realFunction<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    if (armed)
        ++counts.locks;
    return real(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    static const auto real = realFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    if (armed)
        ++counts.locks;
    return real(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    static const auto real = realFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    if (armed)
        ++counts.locks;
    return real(lock);
}

}  // extern "C"
