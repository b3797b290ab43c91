// Starting the browser fails cleanly: a missing executable, one that exits at once and one that never
// answers all end without a browser, within the time allowed, with the message loop running meanwhile
// and with no process left behind.

#include "BrowserFixture.h"

#include <juce_events/juce_events.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace korvex::test {

namespace {

// Counts message-loop ticks while a start is waited for.
class TickCounter : private juce::Timer {
public:
    // Ticks every 10 ms, but only while the message loop dispatches on this thread. The count
    // rises during acquire() only if the wait keeps the loop running.
    TickCounter() { startTimer(10); }
    ~TickCounter() override { stopTimer(); }
    int ticks = 0;

private:
    // Runs on the message thread, so the plain int needs no lock.
    void timerCallback() override { ++ticks; }
};

// Writes a sh script; owner_all makes it runnable by the owner.
void writeScript(const std::filesystem::path& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

struct FailedStart {
    const char* name;
    // atMost is the upper bound on how long acquire() may take for this case.
    const char* script;  // nullptr: the executable does not exist
    std::chrono::milliseconds atMost;
    // Lets gtest print the case's name instead of raw bytes.
    friend void PrintTo(const FailedStart& start, std::ostream* out) { *out << start.name; }
};

class BrowserStartFailure : public testing::TestWithParam<FailedStart> {};

TEST_P(BrowserStartFailure, EndsWithoutABrowserAndWithoutLeftovers)
{
    const auto& param = GetParam();
    TemporaryFolder folder;
    const auto executable = folder.get() / "fake-chromium";
    // The Missing case writes nothing, so the listed executable does not exist.
    if (param.script != nullptr)
        writeScript(executable, param.script);
    auto settings = headlessSettings(folder.get() / "profile");
    // As the discovery tests show, the host's executables come before discovery, so only this fake
    // is tried.
    settings.executables = {executable.string()};

    // Only Hangs has an atMost (3000 ms) of at least this deadline, so only that case checks the
    // ticks. About 2 s of waiting at 10 ms a tick gives around 200 ticks, well above the bound of
    // 10.
    const auto deadline = 2000ms;
    TickCounter ticks;
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    const auto browser = webview::Browser::acquire(settings, after(deadline), error);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    EXPECT_EQ(browser, nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_LE(elapsed, param.atMost) << error;
    if (param.atMost >= deadline) {
        EXPECT_GT(ticks.ticks, 10) << "the message loop stood still while the start was awaited";
    }

    // Waits for the browser to close before checking processes. The temporary folder's path is in
    // the script's path and in the profile argument, which the sleeping children receive through
    // "$@", so any leftover child is found.
    webview::Browser::waitUntilAllClosed();
    EXPECT_TRUE(processesMentioning(folder.get().string()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserStartFailure,
                         testing::Values(FailedStart {"Missing", nullptr, 500ms},
                                         // Exits at once, leaving a child that closed the pipe (as a zygote would).
                                         FailedStart {"ExitsAtStart", "sh -c 'sleep 60; :' child \"$@\" 3>&- 4>&- &\nexit 1", 1000ms},
                                         // Never answers; a child keeps the group busy too.
                                         FailedStart {"Hangs", "sh -c 'sleep 60; :' child \"$@\" &\nsleep 60", 3000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// A regular file sits where the profile folder should be, and acquire() must refuse with an error
// saying so.
TEST(BrowserProfile, AFileInTheWayMeansNoBrowser)
{
    TemporaryFolder folder;
    const auto profile = folder.get() / "profile";
    std::ofstream(profile) << "not a folder";
    std::string error;
    EXPECT_EQ(webview::Browser::acquire(headlessSettings(profile), after(5s), error), nullptr);
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST(BrowserProfile, AClaimedFolderGivesAFolderOfItsOwnThatIsRemovedAfterwards)
{
    TemporaryFolder folder;
    const auto profile = folder.get() / "profile";
    std::filesystem::create_directories(profile);
    // Another claim (as a second host process would hold it).
    const int otherClaim = ::open((profile / webview::ProfileFolder::lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes this assertion fail at once instead of blocking if the lock is already taken.
    ASSERT_EQ(::flock(otherClaim, LOCK_EX | LOCK_NB), 0);

    std::filesystem::path used;
    {
        // The browser is destroyed at the end of this block, before waitUntilAllClosed() and the
        // checks that follow.
        std::string error;
        const auto browser = webview::Browser::acquire(headlessSettings(profile), after(20s), error);
        ASSERT_NE(browser, nullptr) << error;
        used = browser->getProfilePath();
        EXPECT_NE(used, profile);
        // The replacement folder is a sibling of the claimed one.
        EXPECT_EQ(used.parent_path(), profile.parent_path());
        EXPECT_TRUE(std::filesystem::is_directory(used));
    }
    webview::Browser::waitUntilAllClosed();
    EXPECT_FALSE(std::filesystem::exists(used));
    EXPECT_TRUE(processesMentioning(profile.string()).empty());
    ::close(otherClaim);
}

TEST(BrowserProfile, PagesOfOneProcessShareOneBrowserThatQuitsWithTheLast)
{
    TemporaryFolder folder;
    std::string error;
    auto first = webview::Browser::acquire(headlessSettings(folder.get()), after(20s), error);
    ASSERT_NE(first, nullptr) << error;
    auto second = webview::Browser::acquire(headlessSettings(folder.get()), after(20s), error);
    // A second acquire with the same settings in this process returns the same shared browser.
    EXPECT_EQ(first, second);
    const int pid = first->getProcessId();

    first.reset();
    // Signal 0 only probes whether the process still exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "still in use by the second";
    second.reset();
    webview::Browser::waitUntilAllClosed();
    EXPECT_TRUE(processesMentioning(folder.get().string()).empty());
}

TEST(BrowserDisplay, AWindowWithoutAnXServerFallsBackToHeadless)
{
    TemporaryFolder folder;
    const char* previous = std::getenv("DISPLAY");
    // getenv's pointer may not survive setenv, so the old value is copied first.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DISPLAY", ":97", 1);  // nobody listens there
    auto settings = headlessSettings(folder.get());
    settings.display = webview::LaunchSettings::Display::automatic;
    std::string error;
    auto browser = webview::Browser::acquire(settings, after(20s), error);
    // DISPLAY is restored before the assertion, so a failing ASSERT does not leave later tests on
    // the dead display.
    if (saved)
        ::setenv("DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    ASSERT_NE(browser, nullptr) << error;
    // With no X server listening, the automatic display mode has fallen back to headless.
    EXPECT_FALSE(browser->hasWindow());
    browser.reset();
    webview::Browser::waitUntilAllClosed();
}

}  // namespace korvex::test
