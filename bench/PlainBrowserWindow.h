#pragma once

// A page in an ordinary Chromium window on the current X display, as a user would open it: headed, an
// application window (no tabs, no address bar), a throwaway profile, the page from a file. The peer the
// painted page is measured against. Chromium's own flags for quiet background services and for running
// as root are the ones the product's browser gets; nothing else differs from a default window.
//
// Threads: one at a time.

#include <webview/ChildProcess.h>

#include <filesystem>
#include <memory>
#include <string>

namespace korvex::bench {

class PlainBrowserWindow {
public:
    // Writes html to a file of its own and starts the browser with a window of that page's size.
    PlainBrowserWindow(const std::string& html, int width, int height);
    // Stops the browser and removes the profile and the page.
    ~PlainBrowserWindow();

    bool isRunning() const { return process != nullptr; }
    const std::string& getError() const { return error; }
    int getPid() const;
    // The executable run, for the printout.
    const std::string& getExecutable() const { return executable; }

    PlainBrowserWindow(const PlainBrowserWindow&) = delete;
    PlainBrowserWindow& operator=(const PlainBrowserWindow&) = delete;

private:
    std::filesystem::path folder;  // the page and the profile
    std::string executable;
    std::unique_ptr<webview::ChildProcess> process;
    std::string error;
};

}  // namespace korvex::bench
