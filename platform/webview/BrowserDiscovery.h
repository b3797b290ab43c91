#pragma once

// Which Chromium-family browser runs the page, and where a confined one may keep its profile.
//
// The order, first found wins:
//   1. KORVEX_BROWSER: an executable's path, or a name looked up on PATH. When it names nothing runnable
//      the log says so and the order below applies.
//   2. Chromium from the distribution: Debian and Ubuntu's deb, Arch (/usr/lib/chromium/chromium,
//      /usr/bin/chromium), Fedora (/usr/lib64/chromium-browser), openSUSE (/usr/lib64/chromium), older
//      Ubuntu and Mint debs (/usr/lib/chromium-browser), then the /usr/bin/chromium-browser wrapper.
//   3. Google Chrome (/opt/google/chrome).
//   4. The Chromium snap (/snap/bin/chromium).
//   5. Flatpaks of Chromium, Chrome, Edge and Brave, system-wide then per user: `flatpak run` passes the
//      descriptors it inherits into the sandbox, so the debugging pipe reaches the browser.
//   6. Microsoft Edge (/opt/microsoft/msedge).
//   7. Brave (/opt/brave.com/brave).
// A real binary comes before its /usr/bin wrapper script: the wrappers add flags of their own and
// print shell errors on some systems. A script that only starts a snap (Ubuntu's chromium-browser) counts
// as that snap, and is skipped when the snap is not installed.
//
// A snap may write only below ~/snap/<name>, and a flatpak only below ~/.var/app/<id> (both see the home
// folder's hidden folders, such as ~/.config, as missing or read-only), so their profiles live there.
//
// Threads: any. Nothing here logs; the caller logs describe()'s line.

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::webview {

struct LaunchSettings;

// Where a browser may write.
enum class Confinement {
    none,     // anywhere the user may
    snap,     // below ~/snap/<appId>
    flatpak,  // below ~/.var/app/<appId>
};

struct BrowserCandidate {
    std::string name;  // for the log: "Chromium", "Google Chrome", ...
    // Absolute, or starting with "~/" for one below the home folder.
    std::string path;
    Confinement confinement = Confinement::none;
    std::string appId;  // the snap's name or the flatpak's application ID; empty when not confined
};

// The candidates in the order above.
const std::vector<BrowserCandidate>& knownBrowsers();

// What discovery looks at; currentDiscoveryEnvironment() reads the process's own.
struct DiscoveryEnvironment {
    std::filesystem::path root = "/";  // the candidates' paths are looked up below this (tests use stand-ins)
    std::filesystem::path home;        // "~/" of candidate paths; the snap and flatpak profiles go below it
    std::string browserOverride;       // KORVEX_BROWSER's value; empty when unset
    std::string searchPath;            // PATH, for an override that is a bare name
};

DiscoveryEnvironment currentDiscoveryEnvironment();

struct BrowserChoice {
    BrowserCandidate browser;  // path is what to run (below root); empty when nothing was found
    std::string reason;        // why this one: "named by KORVEX_BROWSER", "the first installed of the usual order"
    // One entry per candidate passed over and per installed one after the chosen: "<what>: <why>".
    std::vector<std::string> skipped;

    bool found() const { return ! browser.path.empty(); }
    // One line for the log: the choice, its reason and everything skipped.
    std::string describe() const;
};

// The name of the override variable.
inline constexpr const char* browserOverrideVariable = "KORVEX_BROWSER";

// Any thread; reads only file metadata and the first bytes of wrapper scripts.
BrowserChoice discoverBrowser(const DiscoveryEnvironment& environment,
                              const std::vector<BrowserCandidate>& candidates = knownBrowsers());

// The browser the settings would run: their own executables when they list any (the first existing one),
// discovery otherwise.
BrowserChoice chooseBrowser(const LaunchSettings& settings, const DiscoveryEnvironment& environment);

// Where a browser keeps its profile: `unconfined` itself unless it is confined, else the last two parts
// of `unconfined` (korvex-webview/<host>) below the folder the sandbox lets it write.
std::filesystem::path profileFolderFor(const BrowserCandidate& browser, const std::filesystem::path& home,
                                       const std::filesystem::path& unconfined);

}  // namespace korvex::webview
