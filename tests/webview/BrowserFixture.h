#pragma once

// Helpers for tests that start real browsers: throw-away profile folders, waits that keep the message
// loop running, and a look at which processes are still alive.

#include <webview/Browser.h>
#include <webview/BrowserPage.h>
#include <webview/ProfileFolder.h>
#include <webview/MessageLoopWait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace korvex::test {

using namespace std::chrono_literals;

inline webview::Deadline after(std::chrono::milliseconds duration)
{
    return std::chrono::steady_clock::now() + duration;
}

// Keeps the message loop running until done() or the timeout.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    return webview::runMessageLoopUntil(done, after(timeout));
}

// A folder removed at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char pattern[] = "/tmp/korvex-webview-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TemporaryFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    const std::filesystem::path& get() const { return path; }

private:
    std::filesystem::path path;
};

// Ids of the running processes whose command line contains text (zombies count as gone).
inline std::vector<int> processesMentioning(const std::string& text)
{
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "stat");
        std::string statLine;
        std::getline(status, statLine);
        const auto close = statLine.rfind(')');
        if (close == std::string::npos || close + 2 >= statLine.size() || statLine[close + 2] == 'Z')
            continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (arguments.find(text) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

inline webview::LaunchSettings headlessSettings(const std::filesystem::path& profile)
{
    webview::LaunchSettings settings;
    settings.profileFolder = profile;
    settings.display = webview::LaunchSettings::Display::headless;
    settings.blockedHosts = {"app.korvex.invalid"};
    return settings;
}

// Evaluates a script in the page and returns its value (null on an exception or a timeout).
inline webview::Json evaluateNow(webview::BrowserPage& page, const std::string& script)
{
    bool done = false;
    webview::Json value;
    page.evaluate(script, [&](const webview::Json& result, const std::string&) {
        value = result;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; })) << script;
    return value;
}

}  // namespace korvex::test
