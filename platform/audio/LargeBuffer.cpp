#include "LargeBuffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvex::audio {

void adviseHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Below a few huge pages the advice gains nothing.
    constexpr std::size_t worthIt = std::size_t {4} << 20;
    constexpr std::uintptr_t page = 4096;
    if (data == nullptr || bytes < worthIt)
        return;
    // The kernel takes whole pages; it backs the 2 MiB-aligned stretches inside them with huge pages.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace korvex::audio
