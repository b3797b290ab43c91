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

// What work did on this thread; the probe is off again before the caller looks at the counts.
template <typename Work>
RealtimeCounts countDuring(Work&& work)
{
    RealtimeProbe probe;
    work();
    return probe.counts();
}

}  // namespace korvex::test
