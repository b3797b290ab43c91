// The C library functions the package's module would otherwise take from glibc releases after 2.34, which
// Debian 12, Ubuntu 22.04 and Fedora 35 have. Defined here, they bind inside the module and stay out of
// its dynamic symbol table (the export list keeps only the VST3 entry points).

#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

// GCC's static unwinder (libgcc_eh, linked with libstdc++ into the module) finds a frame's unwind table
// through _dl_find_object, which glibc has since 2.35. This one looks it up the older way, through
// dl_iterate_phdr, and fills in what the unwinder reads: the mapping and its PT_GNU_EH_FRAME segment.
namespace {

struct Search {
    std::uintptr_t address = 0;
    dl_find_object* result = nullptr;
};

int visitObject(dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<Search*>(data);
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    bool contains = false;
    void* unwindTable = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            low = start < low ? start : low;
            high = start + segment.p_memsz > high ? start + segment.p_memsz : high;
            contains = contains || (search.address >= start && search.address < start + segment.p_memsz);
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            unwindTable = reinterpret_cast<void*>(start);
        }
    }
    if (! contains)
        return 0;
    *search.result = {};
    search.result->dlfo_map_start = reinterpret_cast<void*>(low);
    search.result->dlfo_map_end = reinterpret_cast<void*>(high);
    search.result->dlfo_link_map = nullptr;  // the unwinder does not read it
    search.result->dlfo_eh_frame = unwindTable;
    return 1;
}

}  // namespace

extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept
{
    Search search {reinterpret_cast<std::uintptr_t>(address), result};
    return dl_iterate_phdr(visitObject, &search) != 0 ? 0 : -1;
}

// glibc 2.35 gave hypot and hypotf new versions (the same results, computed faster); the ones before
// compute the same function.
__asm__(".symver korvex_hypot_2_2_5, hypot@GLIBC_2.2.5");
__asm__(".symver korvex_hypotf_2_2_5, hypotf@GLIBC_2.2.5");
extern "C" double korvex_hypot_2_2_5(double, double);
extern "C" float korvex_hypotf_2_2_5(float, float);

extern "C" double hypot(double x, double y) noexcept
{
    return korvex_hypot_2_2_5(x, y);
}

extern "C" float hypotf(float x, float y) noexcept
{
    return korvex_hypotf_2_2_5(x, y);
}

// glibc 2.36 added arc4random, which libstdc++'s std::random_device prefers when it was built against it.
// The kernel's random source, as arc4random reads it too.
extern "C" std::uint32_t arc4random() noexcept
{
    std::uint32_t value = 0;
    ssize_t read = -1;
    do
        read = ::getrandom(&value, sizeof value, 0);
    while (read < 0 && errno == EINTR);
    if (read == static_cast<ssize_t>(sizeof value))
        return value;
    // No getrandom (kernels before 3.17): a value that still differs between calls.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    static std::atomic<std::uint32_t> counter {0};
    return static_cast<std::uint32_t>(now.tv_nsec) ^ ((counter.fetch_add(1) + 1) * 2654435761u);
}
