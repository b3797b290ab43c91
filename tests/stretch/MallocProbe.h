#pragma once

// Counts calls into the C allocator (malloc, calloc, realloc, the aligned forms and free) made by the
// current thread while a probe is armed. The FFT library allocates through these, below operator new,
// where the shared RealtimeProbe does not look; this binary interposes them.

#include <cstddef>

namespace korvex::stretch::test {

class MallocProbe {
public:
    MallocProbe();
    ~MallocProbe();
    std::size_t calls() const;
};

}  // namespace korvex::stretch::test
