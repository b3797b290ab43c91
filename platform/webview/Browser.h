#pragma once

// One running Chromium, driven over its debugging pipe.
//
// A process runs at most one browser per profile folder, shared by all of its pages (one target per
// page) and started when the first page needs it; it is asked to quit when the last page lets go of it.
// Starting waits for the browser's first answer while the message loop keeps running; a missing
// executable, a crash at start and a hang all end in "no browser", with nothing left running.
//
// Threads: message thread, except where noted.

#include "DevToolsConnection.h"
#include "LaunchSettings.h"
#include "MessageLoopWait.h"

#include <filesystem>
#include <memory>
#include <string>

namespace korvex::webview {

class ChildProcess;
class ProfileFolder;

class Browser : public std::enable_shared_from_this<Browser> {
public:
    // The browser of the settings' profile folder, started if this process runs none. Returns nullptr
    // and sets error when it does not answer by the deadline (the process is then stopped).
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
    // The last page's target, blank and detached, for the next page to take.
    void parkTarget(const std::string& targetId) { startTarget = targetId; }

    // Developer tools windows are closed as soon as they open while any page has them off.
    void setDeveloperToolsBlocked(bool blocked);

    // Any thread. Waits until every browser this process closed has exited (tests, shutdown).
    static void waitUntilAllClosed();

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

private:
    enum class State { starting, ready, failed };

    Browser() = default;
    static std::shared_ptr<Browser> launch(const LaunchSettings& settings, bool withWindow, Deadline deadline, std::string& error);
    void handleBrowserEvent(const std::string& method, const Json& params);

    std::filesystem::path profileKey;
    std::unique_ptr<ProfileFolder> profile;
    std::unique_ptr<ChildProcess> process;
    std::shared_ptr<DevToolsConnection> connection;
    State state = State::starting;
    std::string startError;
    std::string startTarget;
    bool window = false;
    int developerToolsBlocks = 0;
    int openPages = 0;
};

}  // namespace korvex::webview
