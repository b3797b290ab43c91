#include "ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace korvex::webview {

namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C linkage.
int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void sendSignal(int pidFd, int signal)
{
    ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0);
}

// Descriptors handed to the child are first copied above this number, so that mapping them onto
// 3, 4, ... can never overwrite another source that happens to sit on one of those numbers.
constexpr int firstScratchFd = 64;

// How long the members of a killed group may take to die.
constexpr auto groupExitTimeout = std::chrono::milliseconds(2000);

// With SIGCHLD ignored (or SA_NOCLDWAIT) the kernel reaps the leader at once; its id could then be
// reused while we still signal the group, so the group is only signalled through the leader then.
bool childrenAreAutoReaped()
{
    struct sigaction action {};
    if (sigaction(SIGCHLD, nullptr, &action) != 0)
        return false;
    return action.sa_handler == SIG_IGN || (action.sa_flags & SA_NOCLDWAIT) != 0;
}

// True while a process other than the (unreaped) leader belongs to the group and has not died yet.
bool groupHasLiveMembers(pid_t group)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == group)
            continue;
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[512];
        const auto length = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
        if (length <= 0)
            continue;
        text[length] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so parse after its last ')'.
        const char* afterName = std::strrchr(text, ')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (afterName != nullptr && std::sscanf(afterName + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z'
            && state != 'X') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

struct SpawnAttributes {
    posix_spawnattr_t attributes {};
    posix_spawn_file_actions_t actions {};
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                                  std::span<const FdMapping> fds, std::string& error)
{
    std::vector<int> scratch;
    const auto closeScratch = [&scratch] {
        for (const int fd : scratch)
            ::close(fd);
    };
    for (const auto& mapping : fds) {
        const int copy = ::fcntl(mapping.parentFd, F_DUPFD_CLOEXEC, firstScratchFd);
        if (copy < 0) {
            error = std::string("cannot pass a descriptor to the child: ") + std::strerror(errno);
            closeScratch();
            return nullptr;
        }
        scratch.push_back(copy);
    }

    SpawnAttributes spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    int highestMapped = 2;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        posix_spawn_file_actions_adddup2(&spawn.actions, scratch[i], fds[i].childFd);  // dup2 clears close-on-exec
        highestMapped = std::max(highestMapped, fds[i].childFd);
    }
    // The host may hold descriptors without close-on-exec (sockets, files); the browser gets none of them.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, highestMapped + 1);

    // A group of its own, an empty signal mask and default dispositions: the host may block or ignore
    // signals (SIGPIPE, SIGCHLD) that the browser relies on.
    sigset_t emptyMask, allSignals;
    sigemptyset(&emptyMask);
    sigfillset(&allSignals);
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setsigmask(&spawn.attributes, &emptyMask);
    posix_spawnattr_setsigdefault(&spawn.attributes, &allSignals);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, executable.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
    closeScratch();
    if (result != 0) {
        error = executable + ": " + std::strerror(result);
        return nullptr;
    }

    const int pidFd = openPidFd(pid);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidFd));
}

ChildProcess::~ChildProcess()
{
    if (! reaped)
        killAndReap();
    if (pidFd >= 0)
        ::close(pidFd);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (reaped)
        return true;
    if (pidFd >= 0) {
        pollfd entry {pidFd, POLLIN, 0};
        int result;
        do
            result = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        while (result < 0 && errno == EINTR);
        return result > 0;
    }
    // Kernels without pidfds: look without reaping, every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;
        if (info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(5000);
    }
}

int ChildProcess::killAndReap()
{
    if (reaped)
        return -1;
    if (pidFd >= 0)
        sendSignal(pidFd, SIGKILL);
    else
        ::kill(pid, SIGKILL);
    return reapAfterExit();
}

int ChildProcess::reapAfterExit()
{
    if (reaped)
        return -1;
    // The leader is unreaped (a zombie at worst), so the group id still names our group only. SIGKILL
    // takes a moment to end a process: wait for that, so that "closed" means nothing runs any more.
    if (! childrenAreAutoReaped() && ::kill(-pid, SIGKILL) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + groupExitTimeout;
        while (groupHasLiveMembers(pid) && std::chrono::steady_clock::now() < deadline)
            ::usleep(2000);
    }
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(pid, &status, 0);
    while (result < 0 && errno == EINTR);
    reaped = true;
    return result == pid ? status : -1;
}

}  // namespace korvex::webview
