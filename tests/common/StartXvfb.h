#pragma once

// Starts an X server of a test's own. It never takes a low display number: JUCE connects to ":0.0"
// when DISPLAY is unset, so a headless test running beside this one would otherwise attach to this
// server and die with it when it stops.

#include <webview/ChildProcess.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

namespace korvex::test {

// The server, with displayName set to ":N"; nullptr (and error set) when none could be started.
inline std::unique_ptr<webview::ChildProcess> startXvfb(const std::string& screen, std::string& displayName, std::string& error)
{
    constexpr const char* xvfb = "/usr/bin/Xvfb";
    if (::access(xvfb, X_OK) != 0) {
        error = std::string(xvfb) + " is missing";
        return nullptr;
    }
    const int first = 200 + static_cast<int>(::getpid() % 500) * 8;
    for (int number = first; number < first + 32; ++number) {
        const auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const auto lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (::access(socket.c_str(), F_OK) == 0 || ::access(lock.c_str(), F_OK) == 0)
            continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = "pipe2 failed";
            return nullptr;
        }
        // Xvfb writes the display number to descriptor 3 once it accepts connections, and exits when
        // the number is taken after all.
        const std::array<webview::ChildProcess::FdMapping, 1> mapping {{{fds[1], 3}}};
        // Appended rather than ":" + ...: GCC 12 warns falsely (-Wrestrict) about that form once inlined.
        std::string name(1, ':');
        name += std::to_string(number);
        auto server = webview::ChildProcess::spawn(xvfb, {"Xvfb", name, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen},
                                                   mapping, error);
        ::close(fds[1]);
        std::string written;
        char c;
        while (server != nullptr && ::read(fds[0], &c, 1) == 1 && c != '\n')
            written += c;
        ::close(fds[0]);
        if (server != nullptr && written == std::to_string(number)) {
            displayName = name;
            return server;
        }
    }
    error = "Xvfb did not start: " + error;
    return nullptr;
}

}  // namespace korvex::test
