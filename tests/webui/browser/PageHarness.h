#pragma once

// Helpers for the page contract tests in a real headless Chromium: one browser profile for the whole
// run (the browser stays warm between tests), waits that keep the message loop running, and scripts
// run in the page with their promises awaited.

#include <webui/WebView.h>
#include <webview/Browser.h>
#include <webview/MessageLoopWait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace korvex::test {

using namespace std::chrono_literals;
using Json = webview::Json;

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s)
{
    return webview::runMessageLoopUntil(done, std::chrono::steady_clock::now() + timeout);
}

// A folder removed when it goes out of scope.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const char* prefix = "korvex-webui-test")
    {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        path = ::mkdtemp(pattern.data());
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

// The folder the process log of this run is written to.
const std::filesystem::path& logFolder();

// The profile every test shares, and the browser settings that use it (always headless).
const std::filesystem::path& sharedProfile();
webview::LaunchSettings sharedBrowser();

// Runs an expression in the page, awaiting a promise it returns; the value, or null on an exception
// (a test failure) or an error.
Json runInPage(WebView& view, const std::string& expression, std::chrono::milliseconds timeout = 15s);

// The same for polling while the page may still be navigating: failures only read as null.
Json pollPage(WebView& view, const std::string& expression);

// How a page call ended: {"resolved": value}, {"rejected": text} or {"pending": true} (after 300 ms).
Json settle(WebView& view, const std::string& call);

// Waits until the page at the web view's home address has loaded and bound name.
bool waitForPage(WebView& view, const std::string& boundName);

}  // namespace korvex::test
