#include "FileManager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex {

namespace {

constexpr const char* replyTimeoutOption = "--reply-timeout=3000";
constexpr auto answerWaitLimit = std::chrono::milliseconds(4000);  // the reply timeout and a margin
constexpr auto answerPollInterval = std::chrono::milliseconds(10);

// Children that were not waited for: xdg-open may keep running as the file manager itself. The next
// reveal reaps those that have ended, so they don't linger as zombies in the host. Message thread.
std::vector<pid_t>& childrenToReap()
{
    static std::vector<pid_t> children;
    return children;
}

void reapEndedChildren()
{
    std::erase_if(childrenToReap(), [](pid_t child) {
        int status = 0;
        return ::waitpid(child, &status, WNOHANG) != 0;  // ended now, or already reaped elsewhere
    });
}

// Starts the program found on PATH with exactly these arguments. The child gets /dev/null for its
// standard streams (the host's console stays clean), none of the host's other descriptors, and the
// default disposition of SIGPIPE with nothing blocked, whatever the host set for itself.
std::optional<pid_t> spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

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
    const int result = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return std::nullopt;
    return child;
}

// Whether the program ran and exited with 0 in time. One still running at the limit is killed.
bool runToSuccess(const std::vector<std::string>& arguments)
{
    const auto child = spawn(arguments);
    if (! child)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + answerWaitLimit;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(*child, &status, WNOHANG);
        if (ended == *child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // A host that ignores SIGCHLD has its children reaped by the kernel, outcome unknown: take it as
        // shown rather than open a second window.
        if (ended < 0 && errno != EINTR)
            return errno == ECHILD;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(*child, SIGKILL);
            ::waitpid(*child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(answerPollInterval);
    }
}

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

void revealInFileManager(const std::filesystem::path& file)
{
    reapEndedChildren();
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error);
    if (error)
        return;

    // dbus-send splits array items at commas; the encoded URI has none.
    if (runToSuccess({"dbus-send", "--session", "--print-reply", replyTimeoutOption, "--dest=org.freedesktop.FileManager1",
                      "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + fileUri(absolute), "string:"}))
        return;

    if (const auto child = spawn({"xdg-open", absolute.parent_path().string()}))
        childrenToReap().push_back(*child);
}

}  // namespace korvex
