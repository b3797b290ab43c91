#pragma once

// Counts what the audio path must never do, made by the current thread while a probe is armed: heap
// allocations and frees (operator new/delete and the C allocator), lock acquisitions and waits (mutexes,
// read-write locks, spin locks, semaphores, condition variables) and blocking system calls (sleeps, file
// and socket I/O, poll/select/epoll, futex through syscall). The test binary replaces the global
// allocator and interposes the C functions. The first few counted calls from different places also keep
// the function's name and the raw return addresses of their stack, symbolised only for the report.

#include <cstddef>
#include <string>

namespace korvex::test {

struct RealtimeCounts {
    std::size_t allocations = 0;    // operator new, malloc, calloc, realloc and the aligned forms
    std::size_t deallocations = 0;  // operator delete and free
    std::size_t locks = 0;          // lock, try-lock and wait calls of every pthread lock, semaphores, condition variables
    std::size_t blockingCalls = 0;  // sleeps, read/write/open/close, poll/select/epoll, futex

    std::size_t total() const { return allocations + deallocations + locks + blockingCalls; }
};

class RealtimeProbe {
public:
    // Arms the probe for this thread and clears its counts and recorded calls.
    RealtimeProbe();
    ~RealtimeProbe();

    // This thread's counts since the probe was armed.
    RealtimeCounts counts() const;
    // The first counted calls from different places (at most maxRecorded), each with its symbolised
    // stack. Counting pauses while the report is built, so it may be called with the probe armed.
    std::string report() const;

    static constexpr std::size_t maxRecorded = 8;
    static constexpr int maxFrames = 24;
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
