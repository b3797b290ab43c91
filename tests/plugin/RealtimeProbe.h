#pragma once

// Counts heap allocations, frees and mutex acquisitions made by the current thread while a probe is
// armed. The test binary replaces the global allocator and interposes the pthread lock functions.

#include <cstddef>

namespace korvex::test {

struct RealtimeCounts {
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    std::size_t locks = 0;
};

class RealtimeProbe {
public:
    RealtimeProbe();
    ~RealtimeProbe();
    RealtimeCounts counts() const;
};

}  // namespace korvex::test
