/*
 * Counts, per thread, the calls a realtime audio thread must avoid and records where they came
 * from: heap allocation and release, lock and wait primitives, sleeps, file and poll I/O, and
 * futex system calls. Each interposed entry point calls note(), which counts only while the
 * current thread is armed. It then forwards to glibc's __libc_* allocator or to the next
 * definition found through dlsym(RTLD_NEXT). A RealtimeProbe arms the thread that constructs it,
 * after resolving every forwarding pointer and warming up the unwinder so that neither is counted;
 * destruction disarms it. counts() and report() read the calling thread's state, and report()
 * turns the recorded backtraces into module+offset lines named through dladdr, demangling, or one
 * addr2line run for the test executable.
 */
#include "RealtimeProbe.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The C allocator underneath: glibc exports it under these names for allocators that wrap it.
extern "C" {
// Declared so that the replaced malloc family and operator new reach the real allocator directly
// instead of coming back through the definitions below.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
void __libc_free(void*);
}

namespace {

using korvex::test::RealtimeProbe;

// Selects the counter note() increments: lock covers mutexes, rwlocks, spinlocks, semaphores and
// condition waits, while blocking covers sleeps, I/O, open and futex.
enum class Kind { allocation, deallocation, lock, blocking };

struct Recorded {
    // Name of the interposed call, a string literal compared by address when deduplicating.
    const char* call;
    // How many entries of frames backtrace filled, at most maxFrames.
    int numFrames;
    // Raw return addresses as backtrace returned them.
    void* frames[RealtimeProbe::maxFrames];
};

// Per thread, constant-initialised, so reading them never allocates or calls anything. `busy` keeps the
// probe from counting what it does itself (the unwinder behind backtrace takes a lock the first time it
// meets a module).
thread_local bool armed = false;
thread_local bool busy = false;
thread_local korvex::test::RealtimeCounts counts;
thread_local std::size_t numRecorded = 0;
// Fixed store of distinct call sites; once it is full, later calls are still counted but not
// recorded.
thread_local Recorded recorded[RealtimeProbe::maxRecorded];

void note(Kind kind, const char* call)
{
    // Disarmed threads, and calls made while note() itself is running, return before touching any
    // state.
    if (! armed || busy)
        return;
    // Set before backtrace so that any allocation or lock it triggers re-enters note() and returns
    // at once instead of recursing.
    busy = true;
    switch (kind) {
        case Kind::allocation: ++counts.allocations; break;
        case Kind::deallocation: ++counts.deallocations; break;
        case Kind::lock: ++counts.locks; break;
        case Kind::blocking: ++counts.blockingCalls; break;
    }
    // Once maxRecorded entries exist, counting goes on but no more stacks are kept.
    if (numRecorded < RealtimeProbe::maxRecorded) {
        Recorded& entry = recorded[numRecorded];
        entry.call = call;
        entry.numFrames = backtrace(entry.frames, RealtimeProbe::maxFrames);
        // The same call from the same place is kept once, so that the report shows different places.
        const auto samePlace = [&entry](const Recorded& other) {
            // Two records match when they share the call pointer and frame count and their first
            // four frames are equal (fewer when the stack is shorter); deeper frames may differ.
            return other.call == entry.call && other.numFrames == entry.numFrames
                && std::equal(entry.frames, entry.frames + std::min(entry.numFrames, 4), other.frames);
        };
        // The entry is written into the next free slot first and kept only by advancing
        // numRecorded, so a duplicate is overwritten by the next recorded call.
        if (std::none_of(recorded, recorded + numRecorded, samePlace))
            ++numRecorded;
    }
    busy = false;
}

// The next definition of an interposed function (libc's). Resolved lazily without a static guard, since
// the guard itself may wait on a futex through syscall(); every pointer is also resolved before any probe
// arms, so that no lookup happens on a probed thread.
template <typename Function>
Function libcFunction(std::atomic<Function>& slot, const char* name, const char* version = nullptr)
{
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees a
    // finished lookup.
    Function function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        // With a version, dlvsym picks that exact symbol version; RTLD_NEXT skips this
        // executable's own definition and finds the one after it.
        void* symbol = version ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
        // A missing symbol aborts the process, since there is no function to forward the call to.
        if (symbol == nullptr)
            std::abort();
        function = reinterpret_cast<Function>(symbol);
        // Two threads racing here both find the same symbol, so whichever store lands last leaves
        // the same pointer.
        slot.store(function, std::memory_order_release);
    }
    return function;
}

void* allocate(std::size_t size)
{
    note(Kind::allocation, "operator new");
    // A zero-byte request asks for one byte, so every new returns a distinct non-null pointer;
    // failure throws std::bad_alloc, as operator new must.
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    note(Kind::allocation, "operator new (aligned)");
    // The requested alignment becomes memalign's first argument; zero size is raised to one as in
    // allocate().
    if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release(void* p)
{
    // Deleting null is not counted, but the call is still made because __libc_free accepts null.
    if (p != nullptr)
        note(Kind::deallocation, "operator delete");
    __libc_free(p);
}

// Names for offsets into the test executable, whose own symbols dladdr cannot see (they are not
// exported): one run of addr2line, started with an argument vector, over all of them. Unnamed when it
// cannot run.
std::vector<std::string> executableNames(const std::vector<std::uintptr_t>& offsets)
{
    // One name per offset, in order; an entry stays empty when addr2line prints fewer lines.
    std::vector<std::string> names(offsets.size());
    char path[4096];
    // readlink writes no terminator, so one byte is held back for the terminator written below.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    int ends[2];
    // With no offsets, no executable path or no pipe, the all-empty names are returned without
    // starting anything.
    if (offsets.empty() || length <= 0 || ::pipe(ends) != 0)
        return names;
    path[length] = '\0';
    // -C demangles, -f adds function names, -p prints each address on one line and -e names the
    // executable; one hex argument per offset follows, so offsets 0x1a40 and 0x2b7c give addr2line
    // -Cfpe <path> 0x1a40 0x2b7c.
    std::vector<std::string> arguments {"addr2line", "-Cfpe", path};
    for (const std::uintptr_t offset : offsets) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%zx", static_cast<std::size_t>(offset));
        arguments.push_back(hex);
    }
    // argv points into arguments, which must live until the spawn is done, and ends with the null
    // pointer that exec requires.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    pid_t child = 0;
    // posix_spawnp searches PATH for addr2line, and environ passes the current environment
    // through.
    const int spawned = posix_spawnp(&child, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string output;
    // Reads until end of file or an error and then reaps the child; a failed spawn leaves output
    // empty, so every name stays empty.
    if (spawned == 0) {
        char chunk[4096];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
            output.append(chunk, static_cast<std::size_t>(n));
        ::waitpid(child, nullptr, 0);
    }
    ::close(ends[0]);
    std::size_t line = 0;
    // Splits output at newlines, one line per offset in argument order; a final line with no
    // newline is dropped and lines beyond names.size() are ignored.
    for (std::size_t begin = 0, end; line < names.size() && (end = output.find('\n', begin)) != std::string::npos; begin = end + 1)
        names[line++] = output.substr(begin, end - begin);
    return names;
}

// Set once resolveAll() has filled every forwarding pointer; each probe constructor checks it.
std::atomic<bool> resolved {false};
void resolveAll();

}  // namespace

namespace korvex::test {

RealtimeProbe::RealtimeProbe()
{
    // The first probe resolves every pointer and later probes skip the lookup; two probes built at
    // once on different threads may both resolve, which stores the same pointers twice.
    if (! resolved.load(std::memory_order_acquire))
        resolveAll();
    // The first backtrace loads the unwinder; it must not happen while counting.
    void* frames[2];
    backtrace(frames, 2);
    ::counts = {};
    numRecorded = 0;
    // Armed last, so none of the setup above is counted.
    armed = true;
}

// Disarms the calling thread and leaves its counts and records as they are.
RealtimeProbe::~RealtimeProbe() { armed = false; }

// Returns a copy of the calling thread's counters, so it shows the probe's numbers only when
// called on the thread the probe armed.
RealtimeCounts RealtimeProbe::counts() const { return ::counts; }

std::string RealtimeProbe::report() const
{
    // Disarmed while reporting, because dladdr, demangling, strings and addr2line allocate, read
    // and lock; the previous state is restored at the end.
    const bool wasArmed = armed;
    armed = false;
    Dl_info self {};
    // The address of a function in this file gives the base of the module it is linked into, which
    // tells the test executable's frames apart.
    dladdr(reinterpret_cast<void*>(&resolveAll), &self);

    struct Frame {
        std::string module, name;
        std::uintptr_t offset;
        bool inExecutable;
    };
    // stacks is sized once and never grows, so the Frame pointers gathered below stay valid.
    std::vector<std::vector<Frame>> stacks(numRecorded);
    std::vector<std::uintptr_t> executableOffsets;
    std::vector<Frame*> executableFrames;
    for (std::size_t i = 0; i < numRecorded; ++i) {
        // Frame 0 is the interposed function itself.
        for (int f = 1; f < recorded[i].numFrames; ++f) {
            Dl_info info {};
            // Frames that dladdr cannot place in a module are left out of the report.
            if (dladdr(recorded[i].frames[f], &info) == 0 || info.dli_fname == nullptr)
                continue;
            const char* slash = std::strrchr(info.dli_fname, '/');
            // A return address: the call is the byte before it.
            const auto offset = reinterpret_cast<std::uintptr_t>(recorded[i].frames[f]) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
            std::string name;
            if (info.dli_sname != nullptr) {
                int status = 0;
                char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                // The raw symbol is kept when it is not a mangled C++ name or demangling fails;
                // the demangled buffer is malloc'd and freed here, and free(nullptr) does nothing.
                name = status == 0 && demangled ? demangled : info.dli_sname;
                std::free(demangled);
            }
            // Only the file name after the last slash is kept as the module.
            stacks[i].push_back({slash ? slash + 1 : info.dli_fname, name, offset, info.dli_fbase == self.dli_fbase});
        }
    }
    for (auto& stack : stacks)
        for (Frame& frame : stack)
            if (frame.name.empty() && frame.inExecutable) {
                executableOffsets.push_back(frame.offset);
                executableFrames.push_back(&frame);
            }
    const std::vector<std::string> names = executableNames(executableOffsets);
    // names holds one entry per collected offset in the same order, so entry k names
    // executableFrames[k].
    for (std::size_t k = 0; k < names.size(); ++k)
        executableFrames[k]->name = names[k];

    std::string text;
    for (std::size_t i = 0; i < numRecorded; ++i) {
        // Each record prints its call name, then one indented line per frame as module+0xoffset
        // followed by the name, which may be empty.
        text += std::string(recorded[i].call) + "\n";
        for (const Frame& frame : stacks[i]) {
            char location[128];
            std::snprintf(location, sizeof location, "%s+0x%zx", frame.module.c_str(), static_cast<std::size_t>(frame.offset));
            text += "    " + std::string(location) + " " + frame.name + "\n";
        }
    }
    armed = wasArmed;
    return text;
}


}  // namespace korvex::test

// The replaced allocator -----------------------------------------------------------------------------

void* operator new(std::size_t size) { return allocate(size); }
// The array forms share allocate(), so they count and record as operator new.
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms turn the std::bad_alloc from allocate() into a null pointer.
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
// The aligned forms go through memalign with the requested alignment.
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
// Every delete form, sized or aligned, ends in release(); size and alignment are not needed
// because __libc_free also frees blocks from __libc_memalign.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

extern "C" {

// The C allocator ------------------------------------------------------------------------------------

void* malloc(std::size_t size) noexcept
{
    // Each C entry point notes the call before forwarding to the __libc_ function, so a call is
    // counted even when the allocation then fails.
    note(Kind::allocation, "malloc");
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    note(Kind::allocation, "calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept
{
    // realloc counts as one allocation whatever it does, shrinking included.
    note(Kind::allocation, "realloc");
    return __libc_realloc(p, size);
}

void free(void* p) noexcept
{
    // free(nullptr) is not counted but still forwarded.
    if (p != nullptr)
        note(Kind::deallocation, "free");
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    note(Kind::allocation, "memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    note(Kind::allocation, "aligned_alloc");
    // aligned_alloc is served by memalign with the same arguments.
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    note(Kind::allocation, "posix_memalign");
    // The alignment must be a power of two no smaller than a pointer: with 8-byte pointers, 4 and
    // 24 both give EINVAL (24 & 23 is 16) while 16 passes; the call is counted even when it fails,
    // and *out is written only on success.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

// valloc and pvalloc forward to glibc's page-aligned versions after counting.
void* valloc(std::size_t size) noexcept
{
    note(Kind::allocation, "valloc");
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept
{
    note(Kind::allocation, "pvalloc");
    return __libc_pvalloc(size);
}

}  // extern "C"

// Locks and blocking calls: each counts, then calls libc's own ----------------------------------------

#define KORVEX_INTERPOSE(kind, result, name, parameters, arguments, ...)       \
    namespace {                                                                \
    std::atomic<result(*) parameters> next_##name {nullptr};                   \
    }                                                                          \
    extern "C" result name parameters                                          \
    {                                                                          \
        note(Kind::kind, #name);                                               \
        return libcFunction(next_##name, #name __VA_OPT__(, ) __VA_ARGS__) arguments;  \
    }

// Each line defines an atomic pointer next_<name> and an extern "C" function of that name that
// notes the call under the given kind and forwards its arguments through libcFunction; an optional
// last argument is the symbol version handed to dlvsym.
KORVEX_INTERPOSE(lock, int, pthread_mutex_lock, (pthread_mutex_t * m) noexcept, (m))
KORVEX_INTERPOSE(lock, int, pthread_mutex_trylock, (pthread_mutex_t * m) noexcept, (m))
KORVEX_INTERPOSE(lock, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t) noexcept, (m, t))
KORVEX_INTERPOSE(lock, int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const timespec* t) noexcept, (m, c, t))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l) noexcept, (l))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l) noexcept, (l))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l) noexcept, (l))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l) noexcept, (l))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const timespec* t) noexcept, (l, t))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const timespec* t) noexcept, (l, t))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_clockrdlock, (pthread_rwlock_t * l, clockid_t c, const timespec* t) noexcept, (l, c, t))
KORVEX_INTERPOSE(lock, int, pthread_rwlock_clockwrlock, (pthread_rwlock_t * l, clockid_t c, const timespec* t) noexcept, (l, c, t))
KORVEX_INTERPOSE(lock, int, pthread_spin_lock, (pthread_spinlock_t * l) noexcept, (l))
KORVEX_INTERPOSE(lock, int, pthread_spin_trylock, (pthread_spinlock_t * l) noexcept, (l))
KORVEX_INTERPOSE(lock, int, sem_wait, (sem_t * s), (s))
KORVEX_INTERPOSE(lock, int, sem_trywait, (sem_t * s) noexcept, (s))
KORVEX_INTERPOSE(lock, int, sem_timedwait, (sem_t * s, const timespec* t), (s, t))
KORVEX_INTERPOSE(lock, int, sem_clockwait, (sem_t * s, clockid_t c, const timespec* t), (s, c, t))
// The current condition variable ABI; a plain lookup may find the compatibility one.
KORVEX_INTERPOSE(lock, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m), "GLIBC_2.3.2")
KORVEX_INTERPOSE(lock, int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const timespec* t), (c, m, t), "GLIBC_2.3.2")
KORVEX_INTERPOSE(lock, int, pthread_cond_clockwait, (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const timespec* t), (c, m, k, t))

KORVEX_INTERPOSE(blocking, int, nanosleep, (const timespec* t, timespec* rest), (t, rest))
KORVEX_INTERPOSE(blocking, int, clock_nanosleep, (clockid_t c, int f, const timespec* t, timespec* rest), (c, f, t, rest))
KORVEX_INTERPOSE(blocking, int, usleep, (useconds_t u), (u))
KORVEX_INTERPOSE(blocking, unsigned, sleep, (unsigned s), (s))
KORVEX_INTERPOSE(blocking, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
KORVEX_INTERPOSE(blocking, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
KORVEX_INTERPOSE(blocking, ssize_t, pread64, (int fd, void* b, size_t n, off64_t o), (fd, b, n, o))
KORVEX_INTERPOSE(blocking, ssize_t, pwrite64, (int fd, const void* b, size_t n, off64_t o), (fd, b, n, o))
KORVEX_INTERPOSE(blocking, ssize_t, readv, (int fd, const iovec* v, int n), (fd, v, n))
KORVEX_INTERPOSE(blocking, ssize_t, writev, (int fd, const iovec* v, int n), (fd, v, n))
KORVEX_INTERPOSE(blocking, int, close, (int fd), (fd))
KORVEX_INTERPOSE(blocking, int, fsync, (int fd), (fd))
KORVEX_INTERPOSE(blocking, int, poll, (pollfd * f, nfds_t n, int t), (f, n, t))
KORVEX_INTERPOSE(blocking, int, ppoll, (pollfd * f, nfds_t n, const timespec* t, const sigset_t* s), (f, n, t, s))
KORVEX_INTERPOSE(blocking, int, select, (int n, fd_set* r, fd_set* w, fd_set* e, timeval* t), (n, r, w, e, t))
KORVEX_INTERPOSE(blocking, int, pselect, (int n, fd_set* r, fd_set* w, fd_set* e, const timespec* t, const sigset_t* s),
                 (n, r, w, e, t, s))
KORVEX_INTERPOSE(blocking, int, epoll_wait, (int fd, epoll_event* e, int n, int t), (fd, e, n, t))
KORVEX_INTERPOSE(blocking, int, epoll_pwait, (int fd, epoll_event* e, int n, int t, const sigset_t* s), (fd, e, n, t, s))

#undef KORVEX_INTERPOSE

// The variadic ones: open's mode comes only with O_CREAT or O_TMPFILE; syscall forwards six words, and
// counts only futex (what a lock or a wait becomes underneath).
namespace {
// Slots for the hand-written variadic wrappers, filled by resolveAll() together with the others.
std::atomic<int (*)(const char*, int, ...)> next_open {nullptr};
std::atomic<int (*)(const char*, int, ...)> next_open64 {nullptr};
std::atomic<int (*)(int, const char*, int, ...)> next_openat {nullptr};
std::atomic<long (*)(long, ...)> next_syscall {nullptr};

// O_TMPFILE includes the O_DIRECTORY bits, so it is tested as a full mask and O_DIRECTORY alone
// does not count as taking a mode.
bool takesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }
}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    note(Kind::blocking, "open");
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list list;
        va_start(list, flags);
        // The mode is read as an int and converted; without O_CREAT or O_TMPFILE no third argument
        // is read and 0 is forwarded, which open ignores for those flags.
        mode = static_cast<mode_t>(va_arg(list, int));
        va_end(list);
    }
    return libcFunction(next_open, "open")(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    note(Kind::blocking, "open64");
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list list;
        va_start(list, flags);
        mode = static_cast<mode_t>(va_arg(list, int));
        va_end(list);
    }
    return libcFunction(next_open64, "open64")(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    note(Kind::blocking, "openat");
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list list;
        va_start(list, flags);
        mode = static_cast<mode_t>(va_arg(list, int));
        va_end(list);
    }
    return libcFunction(next_openat, "openat")(directory, path, flags, mode);
}

long syscall(long number, ...) noexcept
{
    // Only SYS_futex is counted, as blocking; every other system call passes through uncounted.
    if (number == SYS_futex)
        note(Kind::blocking, "syscall(SYS_futex)");
    va_list list;
    va_start(list, number);
    long a[6];
    // Six long words are read whatever the call number, the most any Linux system call takes, and
    // all six are forwarded to libc's syscall.
    for (long& word : a)
        word = va_arg(list, long);
    va_end(list);
    return libcFunction(next_syscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"

namespace {

// Looks up every forwarding pointer in one pass so that no probed thread calls dlsym; each
// interposed function needs its line here, with the same version string as its wrapper, or its
// first call on an armed thread would do the lookup there.
void resolveAll()
{
    libcFunction(next_pthread_mutex_lock, "pthread_mutex_lock");
    libcFunction(next_pthread_mutex_trylock, "pthread_mutex_trylock");
    libcFunction(next_pthread_mutex_timedlock, "pthread_mutex_timedlock");
    libcFunction(next_pthread_mutex_clocklock, "pthread_mutex_clocklock");
    libcFunction(next_pthread_rwlock_rdlock, "pthread_rwlock_rdlock");
    libcFunction(next_pthread_rwlock_wrlock, "pthread_rwlock_wrlock");
    libcFunction(next_pthread_rwlock_tryrdlock, "pthread_rwlock_tryrdlock");
    libcFunction(next_pthread_rwlock_trywrlock, "pthread_rwlock_trywrlock");
    libcFunction(next_pthread_rwlock_timedrdlock, "pthread_rwlock_timedrdlock");
    libcFunction(next_pthread_rwlock_timedwrlock, "pthread_rwlock_timedwrlock");
    libcFunction(next_pthread_rwlock_clockrdlock, "pthread_rwlock_clockrdlock");
    libcFunction(next_pthread_rwlock_clockwrlock, "pthread_rwlock_clockwrlock");
    libcFunction(next_pthread_spin_lock, "pthread_spin_lock");
    libcFunction(next_pthread_spin_trylock, "pthread_spin_trylock");
    libcFunction(next_sem_wait, "sem_wait");
    libcFunction(next_sem_trywait, "sem_trywait");
    libcFunction(next_sem_timedwait, "sem_timedwait");
    libcFunction(next_sem_clockwait, "sem_clockwait");
    libcFunction(next_pthread_cond_wait, "pthread_cond_wait", "GLIBC_2.3.2");
    libcFunction(next_pthread_cond_timedwait, "pthread_cond_timedwait", "GLIBC_2.3.2");
    libcFunction(next_pthread_cond_clockwait, "pthread_cond_clockwait");
    libcFunction(next_nanosleep, "nanosleep");
    libcFunction(next_clock_nanosleep, "clock_nanosleep");
    libcFunction(next_usleep, "usleep");
    libcFunction(next_sleep, "sleep");
    libcFunction(next_read, "read");
    libcFunction(next_write, "write");
    libcFunction(next_pread64, "pread64");
    libcFunction(next_pwrite64, "pwrite64");
    libcFunction(next_readv, "readv");
    libcFunction(next_writev, "writev");
    libcFunction(next_close, "close");
    libcFunction(next_fsync, "fsync");
    libcFunction(next_poll, "poll");
    libcFunction(next_ppoll, "ppoll");
    libcFunction(next_select, "select");
    libcFunction(next_pselect, "pselect");
    libcFunction(next_epoll_wait, "epoll_wait");
    libcFunction(next_epoll_pwait, "epoll_pwait");
    libcFunction(next_open, "open");
    libcFunction(next_open64, "open64");
    libcFunction(next_openat, "openat");
    libcFunction(next_syscall, "syscall");
    // Published last with release, which pairs with the constructor's acquire, so a probe that
    // sees true also sees every slot filled.
    resolved.store(true, std::memory_order_release);
}

}  // namespace
