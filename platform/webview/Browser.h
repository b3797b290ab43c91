#pragma once

// One running Chromium, driven over its debugging pipe.
//
// A process runs at most one browser per profile folder, shared by all of its pages (one target per
// page) and started when the first page needs it; it is asked to quit when the last page lets go of it.
// Starting never holds up the caller: the answer comes later on the message thread. A missing
// executable, a crash at start and a hang all end in "no browser", with nothing left running.
//
// Threads: message thread, except where noted.

#include "DevToolsConnection.h"
#include "LaunchSettings.h"
#include "MessageLoopWait.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::webview {

class ChildProcess;
class DeadlineTimer;
class ProfileFolder;

class Browser : public std::enable_shared_from_this<Browser> {
public:
    // The browser, or nullptr with the reason.
    using Acquired = std::function<void(std::shared_ptr<Browser> browser, const std::string& error)>;

    // The browser of the settings' profile folder, started if this process runs none (or joining a start
    // under way). done runs later on the message thread, never inside this call: with nullptr and the
    // reason when the browser did not answer by the deadline (the process is then stopped).
    static void acquireAsync(const LaunchSettings& settings, Deadline deadline, Acquired done);
    // The same, waiting for the answer while the message loop runs (tests and tools).
    static std::shared_ptr<Browser> acquire(const LaunchSettings& settings, Deadline deadline, std::string& error);

    // Asks the browser to quit and hands the rest of the closing to a background thread.
    ~Browser();

    DevToolsConnection& getConnection() { return *connection; }
    bool isConnected() const { return connection->isOpen(); }
    bool hasWindow() const { return window; }
    const std::filesystem::path& getProfilePath() const;
    int getProcessId() const;

    // A page target nobody uses (the one the browser opened at start, or the last page closed while
    // the browser stays up), handed out once; empty when there is none (the next page creates its own).
    std::string takeStartTarget();

    // Pages count themselves in and out. The last one leaves its target behind instead of closing it:
    // a headless browser quits when its last target closes, even while someone still holds it.
    void pageOpened() { ++openPages; }
    // True when the closing page was the last one.
    bool pageClosing() { return --openPages == 0; }
    // The last page's target, blank and detached, for the next page to take; the browser stays up for
    // its settings' keep-running time in case another page comes.
    void parkTarget(const std::string& targetId);

    // Developer tools windows are closed as soon as they open while any page has them off.
    void setDeveloperToolsBlocked(bool blocked);

    // Waits until every browser this process closed has exited (tests, shutdown). On the message thread
    // it first lets starts and page openings under way end (up to 10 s), since a window closed while
    // its browser started leaves that browser to quit once the start is over. Any thread.
    static void waitUntilAllClosed();

    // Message thread. Page openings count themselves in and out, for waitUntilAllClosed.
    static void countOpening(int change);

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

private:
    enum class State { starting, ready, failed };

    Browser() = default;
    // Hands done the folder's running (or starting) browser; false when there is none.
    static bool joinRunning(const std::filesystem::path& profileFolder, Acquired& done);
    static void launchAsync(const LaunchSettings& settings, bool withWindow, Deadline deadline, Acquired done);
    static std::shared_ptr<Browser> spawn(const LaunchSettings& settings, bool withWindow, std::string& error);
    void finishStart(State result, const std::string& error);
    void handleBrowserEvent(const std::string& method, const Json& params);

    std::filesystem::path profileKey;
    std::chrono::milliseconds keepRunning {0};
    std::unique_ptr<ProfileFolder> profile;
    std::unique_ptr<ChildProcess> process;
    std::shared_ptr<DevToolsConnection> connection;
    State state = State::starting;
    std::string startError;
    std::vector<Acquired> waiting;  // those waiting for the start to end
    std::unique_ptr<DeadlineTimer> startDeadline;  // while starting
    std::string startTarget;
    bool window = false;
    int developerToolsBlocks = 0;
    int openPages = 0;
};

}  // namespace korvex::webview
