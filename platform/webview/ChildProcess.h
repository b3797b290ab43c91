#pragma once

// A child process started from an argument vector (never through a shell), in a process group of its
// own so that everything it forks can be stopped together, and watched through a pidfd.
//
// Threads: any one thread at a time. The object owns the process: destroying it stops the whole group
// and reaps the leader, so no process outlives its owner.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvex::webview {

class ChildProcess {
public:
    // One descriptor the child receives: parentFd becomes childFd (3 and above; 0 to 2 are /dev/null).
    struct FdMapping {
        int parentFd = -1;  // stays open in the parent; the caller closes it
        int childFd = -1;   // the number the child sees it under
    };

    // Starts executable with arguments (argv[0] is the executable itself). Every descriptor of the
    // parent other than the mapped ones stays closed in the child. Returns nullptr and sets error on
    // failure (for example ENOENT for a missing executable).
    static std::unique_ptr<ChildProcess> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                               std::span<const FdMapping> fds, std::string& error);

    ~ChildProcess();

    pid_t getPid() const { return pid; }

    // True once the leader has exited (it stays unreaped, so its id cannot be reused by another
    // process while the group is being stopped). Waits up to timeout.
    bool waitForExit(std::chrono::milliseconds timeout);

    // Stops the leader and everything left in its group (renderers, the zygote), then reaps the leader.
    // Returns the exit status as waitpid reports it, or -1 when it was reaped by someone else.
    int killAndReap();

    // Reaps an exited leader after stopping what is left of its group. Call after waitForExit.
    int reapAfterExit();

private:
    ChildProcess(pid_t pid, int pidFd) : pid(pid), pidFd(pidFd) {}

    pid_t pid = -1;
    int pidFd = -1;
    bool reaped = false;
};

}  // namespace korvex::webview
