/*
 * Picks the Chromium-family browser to run and explains the choice. A browser named by the
 * override variable is tried first. Otherwise the candidate list is walked in order: each path is
 * located below the environment's root and home, checked with stat and access, and a script that
 * starts a snap counts as that snap. The first usable browser wins, and the other candidates go
 * into skipped with their reasons, which describe joins into one line. The chosen browser's
 * confinement then decides, through profileFolderFor, where its profile folder lives.
 */
#include "BrowserDiscovery.h"

#include "LaunchSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace korvex::webview {

namespace fs = std::filesystem;

namespace {

constexpr const char* snapBin = "/snap/bin/";
constexpr const char* flatpakExports = "/flatpak/exports/bin/";

BrowserCandidate plain(const char* name, const char* path) { return {name, path, Confinement::none, {}}; }

BrowserCandidate snap(const char* name, const char* snapName)
{
    return {name, std::string(snapBin) + snapName, Confinement::snap, snapName};
}

void addFlatpaks(std::vector<BrowserCandidate>& list, const char* name, const char* appId)
{
    // Each flatpak gets two candidates, the system-wide install first, then the per-user one,
    // whose "~/" prefix locate resolves against the home folder.
    list.push_back({std::string(name) + " (flatpak)", std::string("/var/lib/flatpak/exports/bin/") + appId, Confinement::flatpak, appId});
    list.push_back({std::string(name) + " (flatpak, this user's)", std::string("~/.local/share/flatpak/exports/bin/") + appId, Confinement::flatpak, appId});
}

// The path a candidate has on this system: below root, with "~/" read as the home folder.
fs::path locate(const std::string& path, const DiscoveryEnvironment& environment)
{
    fs::path absolute = path.starts_with("~/") ? environment.home / path.substr(2) : fs::path(path);
    // Example: with root "/tmp/r" and home "/home/u", "~/x" becomes "/home/u/x" and then
    // "/tmp/r/home/u/x"; an empty or "/" root leaves the path as it is.
    if (environment.root.empty() || environment.root == "/")
        return absolute;
    return environment.root / absolute.relative_path();
}

// Why `path` cannot be run, or empty when it can.
std::string unusable(const fs::path& path)
{
    // The checks run from missing, to wrong type, to no execute permission, so the first one that
    // fails names the reason; stat follows symlinks, so a link to an executable file passes.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "not installed";
    if (! S_ISREG(info.st_mode))
        return "not a file";
    if (::access(path.c_str(), X_OK) != 0)
        return "not executable";
    return {};
}

// The snap a wrapper script starts ("chromium" for Ubuntu's /usr/bin/chromium-browser), or empty when
// the file is no such script.
std::string snapStartedBy(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // Only the first 4096 bytes are read; gcount trims the buffer to what was actually read, so a
    // short or unreadable file gives a short or empty head.
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    if (! head.starts_with("#!"))
        return {};
    const auto at = head.find(snapBin);
    if (at == std::string::npos)
        return {};
    // The first "/snap/bin/" anywhere in the head counts; the name then runs over letters, digits,
    // '-', '_' and '.', and stops at a space or quote.
    const auto start = at + std::char_traits<char>::length(snapBin);
    auto end = start;
    while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' || head[end] == '_' || head[end] == '.'))
        ++end;
    return head.substr(start, end - start);
}

// Fills in the confinement of a browser known only by its path (an override or an explicit executable).
BrowserCandidate classify(std::string name, const std::string& path)
{
    BrowserCandidate browser {std::move(name), path, Confinement::none, {}};
    const auto file = fs::path(path).filename().string();
    // Snap paths must begin with /snap/bin/, while the flatpak part may appear anywhere, which
    // covers both the system and the per-user exports folders; in either case the app id is the
    // file name.
    if (path.starts_with(snapBin)) {
        browser.confinement = Confinement::snap;
        browser.appId = file;
    } else if (path.find(flatpakExports) != std::string::npos) {
        browser.confinement = Confinement::flatpak;
        browser.appId = file;
    }
    return browser;
}

// A wrapper that starts a snap counts as that snap; empty when it may run, else why not.
std::string adoptSnapWrapper(BrowserCandidate& browser, const fs::path& located, const DiscoveryEnvironment& environment)
{
    // Candidates already known as snap or flatpak are left alone; a wrapper counts as usable only
    // if the snap it starts is itself installed below the same root.
    if (browser.confinement != Confinement::none)
        return {};
    const auto started = snapStartedBy(located);
    if (started.empty())
        return {};
    if (! unusable(locate(snapBin + started, environment)).empty())
        return "starts the " + started + " snap, which is not installed";
    browser.confinement = Confinement::snap;
    browser.appId = started;
    return {};
}

std::string findOnPath(const std::string& name, const std::string& searchPath)
{
    // Example: "/usr/bin::/bin" tries /usr/bin, skips the empty entry, then tries /bin; the last
    // folder has no colon after it, so the end of the string closes it.
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        const auto end = std::min(searchPath.find(':', start), searchPath.size());
        const auto folder = searchPath.substr(start, end - start);
        if (! folder.empty() && unusable(fs::path(folder) / name).empty())
            return (fs::path(folder) / name).string();
        start = end + 1;
    }
    return {};
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

}  // namespace

const std::vector<BrowserCandidate>& knownBrowsers()
{
    // Built on the first call; the order is the order of preference, since discoverBrowser takes
    // the first usable entry.
    static const std::vector<BrowserCandidate> list = [] {
        std::vector<BrowserCandidate> l {
            plain("Chromium", "/usr/lib/chromium/chromium"),
            plain("Chromium", "/usr/bin/chromium"),
            plain("Chromium", "/usr/lib64/chromium-browser/chromium-browser"),
            plain("Chromium", "/usr/lib64/chromium/chromium"),
            plain("Chromium", "/usr/lib/chromium-browser/chromium-browser"),
            plain("Chromium", "/usr/bin/chromium-browser"),
            plain("Google Chrome", "/opt/google/chrome/chrome"),
            plain("Google Chrome", "/usr/bin/google-chrome-stable"),
            plain("Google Chrome", "/usr/bin/google-chrome"),
            snap("Chromium (snap)", "chromium"),
        };
        addFlatpaks(l, "Chromium", "org.chromium.Chromium");
        addFlatpaks(l, "Google Chrome", "com.google.Chrome");
        addFlatpaks(l, "Microsoft Edge", "com.microsoft.Edge");
        addFlatpaks(l, "Brave", "com.brave.Browser");
        l.push_back(plain("Microsoft Edge", "/opt/microsoft/msedge/msedge"));
        l.push_back(plain("Microsoft Edge", "/usr/bin/microsoft-edge-stable"));
        l.push_back(plain("Microsoft Edge", "/usr/bin/microsoft-edge"));
        l.push_back(plain("Brave", "/opt/brave.com/brave/brave"));
        l.push_back(plain("Brave", "/usr/bin/brave-browser"));
        return l;
    }();
    return list;
}

DiscoveryEnvironment currentDiscoveryEnvironment()
{
    DiscoveryEnvironment environment;
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    environment.home = variable("HOME");
    // When HOME is unset or empty, the home folder comes from the password database entry of the
    // real user id.
    if (environment.home.empty())
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
            environment.home = user->pw_dir;
    environment.browserOverride = variable(browserOverrideVariable);
    environment.searchPath = variable("PATH");
    return environment;
}

BrowserChoice discoverBrowser(const DiscoveryEnvironment& environment, const std::vector<BrowserCandidate>& candidates)
{
    BrowserChoice choice;
    if (! environment.browserOverride.empty()) {
        const auto& named = environment.browserOverride;
        // An override without a '/' is looked up on PATH, so "chromium" may resolve to
        // "/usr/bin/chromium"; one that contains a slash is used exactly as given.
        const std::string path = named.find('/') == std::string::npos ? findOnPath(named, environment.searchPath) : named;
        std::string why = path.empty() ? "not found on PATH" : unusable(path);
        auto browser = classify("the browser", path);
        if (why.empty())
            why = adoptSnapWrapper(browser, path, environment);
        if (why.empty()) {
            choice.browser = std::move(browser);
            choice.reason = std::string("named by ") + browserOverrideVariable;
            return choice;
        }
        // A failing override does not end discovery: it is recorded in skipped, and the usual
        // order is tried next.
        choice.skipped.push_back(std::string(browserOverrideVariable) + "=" + named + ": " + why);
    }

    std::vector<std::string> notInstalled;
    for (const auto& candidate : candidates) {
        const auto located = locate(candidate.path, environment);
        auto browser = candidate;
        browser.path = located.string();
        std::string why = unusable(located);
        if (why.empty())
            why = adoptSnapWrapper(browser, located, environment);
        // Once a browser is chosen, later candidates are listed only if they are usable. Before
        // that, missing ones are gathered into one "not installed" entry, using their list paths
        // before locating and placed first in skipped; every other failure gets an entry of its
        // own.
        if (choice.found()) {
            if (why.empty())
                choice.skipped.push_back(candidate.name + " at " + browser.path + ": installed, later in the order");
        } else if (why == "not installed") {
            notInstalled.push_back(candidate.path);
        } else if (! why.empty()) {
            choice.skipped.push_back(candidate.name + " at " + browser.path + ": " + why);
        } else {
            choice.browser = std::move(browser);
            choice.reason = "the first installed of the usual order";
        }
    }
    if (! notInstalled.empty())
        choice.skipped.insert(choice.skipped.begin(), "not installed: " + joined(notInstalled, ", "));
    return choice;
}

BrowserChoice chooseBrowser(const LaunchSettings& settings, const DiscoveryEnvironment& environment)
{
    // Executables set by the host replace discovery entirely, the override variable included; the
    // first runnable one wins, and if none runs, the browser stays unset and only the skipped
    // reasons are filled.
    if (settings.executables.empty())
        return discoverBrowser(environment);
    BrowserChoice choice;
    for (const auto& executable : settings.executables) {
        if (const auto why = unusable(executable); ! why.empty()) {
            choice.skipped.push_back(executable + ": " + why);
            continue;
        }
        choice.browser = classify("the browser", executable);
        // Only the confinement update is kept here; the returned reason is not used, so a host-set
        // wrapper is chosen even when the snap it starts is missing.
        adoptSnapWrapper(choice.browser, executable, environment);
        choice.reason = "set by the host";
        break;
    }
    return choice;
}

fs::path profileFolderFor(const BrowserCandidate& browser, const fs::path& home, const fs::path& unconfined)
{
    fs::path writable;
    switch (browser.confinement) {
        case Confinement::none: return unconfined;
        case Confinement::snap: writable = home / "snap" / browser.appId / "common"; break;
        case Confinement::flatpak: writable = home / ".var" / "app" / browser.appId / "data"; break;
    }
    // The profile moves under the app's own writable folder and keeps only the last two parts of
    // the unconfined path. Example: snap "chromium", home "/home/u" and unconfined "/a/b/c" give
    // "/home/u/snap/chromium/common/b/c".
    return writable / unconfined.parent_path().filename() / unconfined.filename();
}

std::string BrowserChoice::describe() const
{
    // Example: "browser: Chromium at /usr/bin/chromium (set by the host); skipped: ..."; when
    // nothing is found, the line names the variable to set instead.
    std::string line = found() ? "browser: " + browser.name + " at " + browser.path + " (" + reason + ")"
                               : std::string("browser: none found; set ") + browserOverrideVariable + " to a Chromium-family browser";
    if (found() && browser.confinement != Confinement::none)
        line += browser.confinement == Confinement::snap ? ", a snap" : ", a flatpak";
    if (! skipped.empty())
        line += "; skipped: " + joined(skipped, "; ");
    return line;
}

}  // namespace korvex::webview
