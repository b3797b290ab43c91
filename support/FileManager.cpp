#include "FileManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex {

namespace {

constexpr const char* replyTimeoutOption = "--reply-timeout=3000";
constexpr auto answerWaitLimit = std::chrono::milliseconds(4000);  // the reply timeout and a margin
constexpr auto answerPollInterval = std::chrono::milliseconds(10);
constexpr auto reapInterval = std::chrono::milliseconds(200);     // how often ended children are collected

// The environment as it was when the reveal was asked for. The programs are looked up on its PATH and
// run with it by the reveal thread, which never reads the process's own: another thread may be changing it.
struct Environment {
    std::vector<std::string> entries;  // "NAME=value"
    std::string path;                  // PATH, or the shell's default search path without one
};

Environment captureEnvironment()
{
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        environment.entries.emplace_back(*entry);
    const char* path = std::getenv("PATH");
    environment.path = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    return environment;
}

// The first executable file named name in the folders of path (an empty entry is the working folder).
std::optional<std::string> findProgram(const std::string& name, const std::string& path)
{
    for (std::size_t start = 0;;) {
        const auto end = std::min(path.find(':', start), path.size());
        const std::string folder = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == path.size())
            return std::nullopt;
        start = end + 1;
    }
}

// Starts the program found on the environment's PATH with exactly these arguments. The child gets
// /dev/null for its standard streams (the host's console stays clean), none of the host's other
// descriptors, and the default disposition of SIGPIPE with nothing blocked, whatever the host set for
// itself.
std::optional<pid_t> spawn(const std::vector<std::string>& arguments, const Environment& environment)
{
    const auto program = findProgram(arguments.front(), environment.path);
    if (! program)
        return std::nullopt;
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment.entries)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int result = ::posix_spawn(&child, program->c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return std::nullopt;
    return child;
}

// Reveals one after another on a thread of their own, so that neither the message thread nor a host
// thread ever waits for the D-Bus answer. The thread also collects the children it started (xdg-open
// may run on as the file manager itself): it polls for their end while any are left, so none lingers
// as a zombie in the host, and ends once it has neither requests nor children. At module unload (static
// destruction) a wait in progress is cut short and the thread is joined.
class Revealer {
public:
    static Revealer& instance()
    {
        static Revealer revealer;
        return revealer;
    }

    // Any thread. file is absolute. A file already waiting to be revealed is not queued twice.
    void add(std::filesystem::path file, Environment environment)
    {
        const std::lock_guard lock(mutex);
        if (stopping)
            return;
        if (std::none_of(requests.begin(), requests.end(), [&file](const Request& waiting) { return waiting.file == file; }))
            requests.push_back({std::move(file), std::move(environment)});
        if (running) {
            wake.notify_one();
            return;
        }
        // The previous thread has left its loop (it cleared running as its last step): the join is quick.
        if (worker.joinable())
            worker.join();
        worker = std::thread([this] { run(); });
        running = true;
    }

    ~Revealer()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
    }

private:
    struct Request {
        std::filesystem::path file;
        Environment environment;
    };

    Revealer() = default;

    // The reveal thread.
    void run()
    {
        for (;;) {
            std::optional<Request> next;
            {
                std::unique_lock lock(mutex);
                reapEndedChildren();
                if (requests.empty() && ! children.empty() && ! stopping) {
                    wake.wait_for(lock, reapInterval, [this] { return stopping || ! requests.empty(); });
                    reapEndedChildren();
                }
                if (stopping || (requests.empty() && children.empty())) {
                    running = false;
                    return;
                }
                if (! requests.empty()) {
                    next = std::move(requests.front());
                    requests.pop_front();
                }
            }
            if (next)
                reveal(*next);
        }
    }

    // The reveal thread.
    void reveal(const Request& request)
    {
        const auto& absolute = request.file;
        // dbus-send splits array items at commas; the encoded URI has none.
        if (runToSuccess({"dbus-send", "--session", "--print-reply", replyTimeoutOption, "--dest=org.freedesktop.FileManager1",
                          "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                          "array:string:" + fileUri(absolute), "string:"},
                         request.environment))
            return;
        if (const auto child = spawn({"xdg-open", absolute.parent_path().string()}, request.environment))
            children.push_back(*child);
    }

    // The reveal thread. Whether the program ran and exited with 0 in time. One still running at the
    // limit, or at unload, is killed.
    bool runToSuccess(const std::vector<std::string>& arguments, const Environment& environment)
    {
        const auto child = spawn(arguments, environment);
        if (! child)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + answerWaitLimit;
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(*child, &status, WNOHANG);
            if (ended == *child)
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            // A host that ignores SIGCHLD has its children reaped by the kernel, outcome unknown: take it
            // as shown rather than open a second window.
            if (ended < 0 && errno != EINTR)
                return errno == ECHILD;
            if (std::chrono::steady_clock::now() >= deadline || stopping) {
                ::kill(*child, SIGKILL);
                ::waitpid(*child, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(answerPollInterval);
        }
    }

    // The reveal thread.
    void reapEndedChildren()
    {
        std::erase_if(children, [](pid_t child) {
            int status = 0;
            return ::waitpid(child, &status, WNOHANG) != 0;  // ended now, or already reaped elsewhere
        });
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> requests;  // guarded by mutex
    bool running = false;          // guarded by mutex: a thread is in run()'s loop
    std::atomic<bool> stopping = false;
    std::thread worker;            // guarded by mutex
    std::vector<pid_t> children;   // the reveal thread's: started and not yet seen to end
};

}  // namespace

std::string fileUri(const std::filesystem::path& file)
{
    constexpr const char* hexDigits = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : file.native()) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                             || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hexDigits[c >> 4];
            uri += hexDigits[c & 0xF];
        }
    }
    return uri;
}

void revealInFileManager(const std::filesystem::path& file) noexcept
{
    try {
        // Made absolute here: the working folder may change before the reveal thread gets to it.
        std::error_code error;
        auto absolute = std::filesystem::absolute(file, error);
        if (error)
            return;
        Revealer::instance().add(std::move(absolute), captureEnvironment());
    } catch (...) {
        // No memory or no thread for it: nothing is shown, as when no file manager answers.
    }
}

}  // namespace korvex
