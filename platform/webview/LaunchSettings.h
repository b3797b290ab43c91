#pragma once

// How the browser is started: which executable, which profile folder, with a window or headless, and
// which host names must never resolve. The defaults are the system's Chromium, headless (the plug-in
// window paints the page from the browser's frames, so it needs no browser window of its own).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvex::webview {

struct LaunchSettings {
    enum class Display {
        automatic,  // a window when $DISPLAY or $WAYLAND_DISPLAY is set, headless otherwise
        headless,   // never a window
        window,     // always a window (fails without an X server)
    };

    // Candidates in order; the first one that exists is run. Empty: the installed browsers in the
    // order BrowserDiscovery.h documents, or the one KORVEX_BROWSER names.
    std::vector<std::string> executables;
    // The profile (cookies, storage, cache). Required; one browser per folder per process, see Browser.
    std::filesystem::path profileFolder;
    // Window or headless.
    Display display = Display::headless;
    // Host names the browser must never look up or connect to (the front end's own host, which is
    // answered locally); the browser's own background services are always in this list.
    std::vector<std::string> blockedHosts;
    // Appended before the start address (for example a net log in tests).
    std::vector<std::string> extraArguments;
    // How long the browser stays up after its last page has closed, so that the next page opens in a
    // running browser (0: it quits with the last page).
    std::chrono::milliseconds keepRunningAfterLastPage {0};
};

// The command line for a launch: executable first, then the flags, the start address last.
std::vector<std::string> buildChromiumArguments(const std::string& executable, const LaunchSettings& settings,
                                                const std::filesystem::path& profileFolder, bool headless);

// The first existing executable of the settings (or the discovered browser), or empty. Logs the choice.
std::string findChromiumExecutable(const LaunchSettings& settings);

// The profile folder for the browser the settings run: `unconfined` itself, or for a snap or a flatpak
// the same folder names below the one its sandbox lets it write (see BrowserDiscovery.h).
std::filesystem::path placeProfileFolder(const LaunchSettings& settings, const std::filesystem::path& unconfined);

// True when the settings ask for a window in this environment.
bool wantsWindow(const LaunchSettings& settings);

}  // namespace korvex::webview
