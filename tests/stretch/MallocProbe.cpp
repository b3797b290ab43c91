/*
 * Replaces the C allocator's entry points with wrappers that forward to glibc's internal __libc_
 * functions and, while a MallocProbe on the calling thread is armed, count each call in a
 * thread-local counter. Constructing a probe zeroes the count and arms it, destroying it disarms
 * it, and calls() reads the count at any time in between or after.
 */
#include "MallocProbe.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Thread-local, so calls made on other threads never reach a probe armed on this one.
thread_local bool armed = false;
thread_local std::size_t calls = 0;

void count()
{
    if (armed)
        ++calls;
}

}  // namespace

namespace korvex::stretch::test {

MallocProbe::MallocProbe()
{
    ::calls = 0;
    armed = true;
}

MallocProbe::~MallocProbe() { armed = false; }

std::size_t MallocProbe::calls() const { return ::calls; }

}  // namespace korvex::stretch::test

extern "C" {

void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

void* calloc(std::size_t count_, std::size_t size)
{
    count();
    return __libc_calloc(count_, size);
}

void* realloc(void* p, std::size_t size)
{
    count();
    return __libc_realloc(p, size);
}

void free(void* p)
{
    // free(nullptr) does nothing, so only the release of a real block counts.
    if (p != nullptr)
        count();
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}

}  // extern "C"
