// The service bindings end to end: the plug-in window with the demo front end in a real headless
// Chromium, driven from a JUCE message loop on the main thread. ctest runs this binary inside
// with-keyring.sh, so the credentials go to a private gnome-keyring and HOME is a throw-away folder.

#include "ServiceTestEnvironment.h"

#include "../browser/PageHarness.h"

#include <support/Logger.h>
#include <common/StartXvfb.h>
#include <webview/ChildProcess.h>

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>

namespace korvex::test {

namespace {

std::filesystem::path home;
std::filesystem::path openerRecord;
bool displayStarted = false;

// The stand-in writes each argument followed by a NUL, and a line feed after the last: the record
// shows exactly what reached its argument vector.
constexpr const char* standInOpener = R"(#!/bin/sh
for argument in "$@"; do printf '%s\0' "$argument"; done >> "$KORVEX_TEST_OPENER_RECORD"
printf '\n' >> "$KORVEX_TEST_OPENER_RECORD"
)";

void prepareFolders()
{
    if (const char* keyringHome = std::getenv("KORVEX_TEST_KEYRING_HOME")) {
        home = keyringHome;
    } else {
        static TemporaryFolder folder("korvex-services-home");
        home = folder.get();
        ::setenv("HOME", home.c_str(), 1);
    }
    // The process log and its export read the temporary folder: one of the run's own.
    const auto temporary = home / "tmp";
    std::filesystem::create_directories(temporary);
    ::chmod(temporary.c_str(), 0700);
    ::setenv("TMPDIR", temporary.c_str(), 1);

    const auto bin = home / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << standInOpener;
    ::chmod((bin / "xdg-open").c_str(), 0755);
    openerRecord = home / "opener-record";
    ::setenv("KORVEX_TEST_OPENER_RECORD", openerRecord.c_str(), 1);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

// Xlib's default handler ends the process on any error; a toolkit on a bare X server (no window
// manager) meets harmless ones (properties a window manager would have set).
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::unique_ptr<webview::ChildProcess> startDisplay()
{
    std::string name, error;
    auto server = startXvfb("1024x768x24", name, error);
    if (server == nullptr)
        return nullptr;
    ::setenv("DISPLAY", name.c_str(), 1);
    XInitThreads();
    XSetErrorHandler(ignoreXError);
    displayStarted = true;
    return server;
}

// Keeps the shared browser running between tests, and closes it (and waits for it) at the end.
class WarmBrowser : public testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        auto settings = sharedBrowser();
        settings.blockedHosts = {"app.korvex.invalid"};
        browser = webview::Browser::acquire(settings, std::chrono::steady_clock::now() + std::chrono::seconds(30), error);
        ASSERT_NE(browser, nullptr) << error;
    }
    void TearDown() override
    {
        browser.reset();
        webview::Browser::waitUntilAllClosed();
    }

private:
    std::shared_ptr<webview::Browser> browser;
};

}  // namespace

const std::filesystem::path& testHome()
{
    return home;
}

std::vector<std::vector<std::string>> openerRuns()
{
    std::ifstream file(openerRecord);
    std::vector<std::vector<std::string>> runs;
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> arguments;
        std::size_t start = 0;
        for (std::size_t end; (end = line.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(line.substr(start, end - start));
        runs.push_back(std::move(arguments));
    }
    return runs;
}

bool hasDisplay()
{
    return displayStarted;
}

}  // namespace korvex::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    korvex::test::prepareFolders();
    // Before JUCE opens its connection to the display.
    const auto display = korvex::test::startDisplay();
    int status = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        korvex::setUpLogging();
        testing::AddGlobalTestEnvironment(new korvex::test::WarmBrowser);
        status = RUN_ALL_TESTS();
    }
    return status;
}
