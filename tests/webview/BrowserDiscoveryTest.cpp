// Which browser runs the page: stand-in executables at the known installation paths below a throw-away
// root, the KORVEX_BROWSER override, and where a confined browser's profile goes.

#include "BrowserFixture.h"

#include <webview/BrowserDiscovery.h>
#include <webview/LaunchSettings.h>

namespace korvex::test {

namespace {

namespace fs = std::filesystem;
using webview::Confinement;

// What sits at a path below the root.
enum class Kind {
    executable,       // a runnable stand-in
    notExecutable,    // a file without the execute bit
    folder,           // a folder of that name
    // The shim counts as a snap only when /snap/bin/chromium also exists below the root: with it
    // the wrapper is chosen as Confinement::snap, and without it the wrapper is skipped with a log
    // line.
    chromiumSnapShim  // a script that only starts /snap/bin/chromium, as Ubuntu's chromium-browser does
};

// One file or folder to put below the root; the kind defaults to executable, so most cases give
// only a path.
struct StandIn {
    // The loop in the test turns "~/" into "/home/user/", the same home the environment is given.
    std::string path;  // "~/" is the home folder below the root
    Kind kind = Kind::executable;
};

void place(const fs::path& file, Kind kind)
{
    // Parent folders are created first, so deep paths such as /usr/lib64/chromium-browser/... work
    // in an empty root.
    fs::create_directories(file.parent_path());
    switch (kind) {
        // The early return skips the permission step, so a folder keeps its default permissions.
        case Kind::folder: fs::create_directories(file); return;
        // The std::ofstream temporary closes at the end of the statement, so the script is written
        // out before its permissions change.
        case Kind::chromiumSnapShim: std::ofstream(file) << "#!/bin/sh\nexec /snap/bin/chromium \"$@\"\n"; break;
        case Kind::executable:
        case Kind::notExecutable: std::ofstream(file) << "#!/bin/sh\nexit 0\n"; break;
    }
    // notExecutable keeps read and write for the owner only; every other file gets owner_all,
    // which includes the execute bit.
    fs::permissions(file, kind == Kind::notExecutable ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all);
}

// Each row of the table; confinement and logged have defaults, so a row names them only when it
// checks them, and an empty logged list checks no log text.
struct Case {
    Case(const char* name, std::vector<StandIn> installed, std::string override, std::string chosen,
         Confinement confinement = Confinement::none, std::vector<std::string> logged = {})
        : name(name), installed(std::move(installed)), override(std::move(override)), chosen(std::move(chosen)),
          confinement(confinement), logged(std::move(logged))
    {
    }

    const char* name;
    std::vector<StandIn> installed;
    std::string override;  // "{root}" stands for the throw-away root
    // Given as an absolute path and rebased below the root when compared.
    std::string chosen;    // below the root; empty: none
    Confinement confinement;
    std::vector<std::string> logged;  // fragments of the log line, "{root}" as above
};

// Replaces every "{root}" with the root, starting each search again from the front; 6 is the
// length of "{root}". For example, "{root}/nowhere/browser" with root
// /tmp/korvex-webview-test-abc123 becomes "/tmp/korvex-webview-test-abc123/nowhere/browser".
std::string expand(std::string text, const fs::path& root)
{
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
        text.replace(at, 6, root.string());
    return text;
}

}  // namespace

TEST(BrowserDiscovery, TakesTheFirstInstalledBrowserOfTheOrderOrTheOverride)
{
    // Taken together, the rows pin the order: a distribution's binary before its /usr/bin wrapper,
    // Chromium before Chrome, then the Chromium snap, flatpaks, Edge and Brave. An override that
    // resolves beats the order, and one that does not resolve falls back to the order with a log
    // line saying why.
    const std::vector<Case> cases {
        {"Debian's binary before its wrapper", {{"/usr/lib/chromium/chromium"}, {"/usr/bin/chromium"}}, "", "/usr/lib/chromium/chromium", Confinement::none,
         {"browser: Chromium at {root}/usr/lib/chromium/chromium (the first installed of the usual order)",
          "Chromium at {root}/usr/bin/chromium: installed, later in the order"}},
        {"Debian's wrapper alone", {{"/usr/bin/chromium"}}, "", "/usr/bin/chromium", Confinement::none, {"not installed: /usr/lib/chromium/chromium"}},
        {"Fedora", {{"/usr/lib64/chromium-browser/chromium-browser"}, {"/usr/bin/chromium-browser"}}, "", "/usr/lib64/chromium-browser/chromium-browser"},
        {"openSUSE", {{"/usr/lib64/chromium/chromium"}}, "", "/usr/lib64/chromium/chromium"},
        {"an older Ubuntu deb", {{"/usr/lib/chromium-browser/chromium-browser"}}, "", "/usr/lib/chromium-browser/chromium-browser"},
        {"Ubuntu's wrapper of the installed snap", {{"/usr/bin/chromium-browser", Kind::chromiumSnapShim}, {"/snap/bin/chromium"}}, "",
         "/usr/bin/chromium-browser", Confinement::snap, {", a snap"}},
        {"Ubuntu's wrapper without its snap", {{"/usr/bin/chromium-browser", Kind::chromiumSnapShim}, {"/opt/google/chrome/chrome"}}, "",
         "/opt/google/chrome/chrome", Confinement::none,
         {"Chromium at {root}/usr/bin/chromium-browser: starts the chromium snap, which is not installed"}},
        {"Chrome's binary before its wrappers", {{"/opt/google/chrome/chrome"}, {"/usr/bin/google-chrome-stable"}}, "", "/opt/google/chrome/chrome"},
        {"Chrome's wrapper, Chromium not executable", {{"/usr/lib/chromium/chromium", Kind::notExecutable}, {"/usr/bin/google-chrome"}}, "",
         "/usr/bin/google-chrome", Confinement::none, {"Chromium at {root}/usr/lib/chromium/chromium: not executable"}},
        {"a folder where Chromium would be", {{"/usr/lib/chromium/chromium", Kind::folder}, {"/snap/bin/chromium"}}, "", "/snap/bin/chromium",
         Confinement::snap, {"/usr/lib/chromium/chromium: not a file"}},
        {"Chromium before Chrome, the snap and the rest", {{"/snap/bin/chromium"}, {"/opt/google/chrome/chrome"}, {"/opt/microsoft/msedge/msedge"}, {"/usr/bin/chromium"}},
         "", "/usr/bin/chromium", Confinement::none, {"Google Chrome at {root}/opt/google/chrome/chrome: installed, later in the order"}},
        {"the Chromium snap", {{"/snap/bin/chromium"}, {"/opt/brave.com/brave/brave"}}, "", "/snap/bin/chromium", Confinement::snap},
        {"a system-wide flatpak", {{"/var/lib/flatpak/exports/bin/org.chromium.Chromium"}}, "", "/var/lib/flatpak/exports/bin/org.chromium.Chromium",
         Confinement::flatpak, {", a flatpak"}},
        {"this user's flatpak", {{"~/.local/share/flatpak/exports/bin/com.google.Chrome"}}, "", "/home/user/.local/share/flatpak/exports/bin/com.google.Chrome",
         Confinement::flatpak},
        {"flatpaks before Edge", {{"/opt/microsoft/msedge/msedge"}, {"/var/lib/flatpak/exports/bin/com.brave.Browser"}}, "",
         "/var/lib/flatpak/exports/bin/com.brave.Browser", Confinement::flatpak},
        {"Edge", {{"/usr/bin/microsoft-edge-stable"}}, "", "/usr/bin/microsoft-edge-stable"},
        {"Edge before Brave", {{"/opt/brave.com/brave/brave"}, {"/opt/microsoft/msedge/msedge"}}, "", "/opt/microsoft/msedge/msedge"},
        {"Brave", {{"/usr/bin/brave-browser"}}, "", "/usr/bin/brave-browser"},
        {"nothing installed", {}, "", "", Confinement::none, {"browser: none found; set KORVEX_BROWSER"}},
        {"the override's path before the order", {{"/usr/lib/chromium/chromium"}, {"/elsewhere/my browser"}}, "{root}/elsewhere/my browser",
         "/elsewhere/my browser", Confinement::none, {"(named by KORVEX_BROWSER)"}},
        {"the override's name on PATH", {{"/usr/lib/chromium/chromium"}, {"/path-b/vivid"}, {"/path-a/vivid", Kind::notExecutable}}, "vivid", "/path-b/vivid"},
        {"the override naming Ubuntu's wrapper", {{"/snap/bin/chromium"}, {"/elsewhere/chromium-browser", Kind::chromiumSnapShim}},
         "{root}/elsewhere/chromium-browser", "/elsewhere/chromium-browser", Confinement::snap},
        {"an override that is missing", {{"/usr/lib/chromium/chromium"}}, "{root}/nowhere/browser", "/usr/lib/chromium/chromium", Confinement::none,
         {"KORVEX_BROWSER={root}/nowhere/browser: not installed"}},
        {"an override that is a folder", {{"/opt/brave.com/brave/brave"}, {"/elsewhere", Kind::folder}}, "{root}/elsewhere", "/opt/brave.com/brave/brave",
         Confinement::none, {"KORVEX_BROWSER={root}/elsewhere: not a file"}},
        {"an override's name not on PATH", {{"/usr/bin/chromium"}}, "vivid", "/usr/bin/chromium", Confinement::none, {"KORVEX_BROWSER=vivid: not found on PATH"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const fs::path& root = folder.get();
        webview::DiscoveryEnvironment environment;
        environment.root = root;
        // Home is given as an unrooted path, yet the "this user's flatpak" row expects a path
        // below the root, so home-relative candidates are looked up below the root too.
        environment.home = "/home/user";
        environment.browserOverride = expand(c.override, root);
        // Two search entries joined with an empty one between them. In the "name on PATH" row,
        // path-a's vivid is not executable, so path-b's is chosen.
        environment.searchPath = (root / "path-a").string() + "::" + (root / "path-b").string();
        for (const auto& standIn : c.installed) {
            const auto path = standIn.path.starts_with("~/") ? "/home/user/" + standIn.path.substr(2) : standIn.path;
            // relative_path() drops the leading "/". Without it, root / "/usr/..." would give the
            // absolute path and place the file outside the root.
            place(root / fs::path(path).relative_path(), standIn.kind);
        }

        const auto choice = webview::discoverBrowser(environment);
        // The expected path is rebased the same way; a row with no chosen browser expects an empty
        // path.
        EXPECT_EQ(choice.browser.path, c.chosen.empty() ? std::string() : (root / fs::path(c.chosen).relative_path()).string());
        EXPECT_EQ(choice.browser.confinement, c.confinement);
        // Each logged fragment only has to appear somewhere in the described line, after "{root}"
        // is expanded.
        const auto line = choice.describe();
        for (const auto& fragment : c.logged)
            EXPECT_NE(line.find(expand(fragment, root)), std::string::npos) << "missing \"" << expand(fragment, root) << "\" in: " << line;
    }
}

// The host's own executables list wins over both the override and discovery, and entries that do
// not exist are skipped and named in the description.
TEST(BrowserDiscovery, AHostsOwnExecutablesComeBeforeDiscovery)
{
    TemporaryFolder folder;
    const auto standIn = folder.get() / "chromium";
    place(standIn, Kind::executable);
    webview::LaunchSettings settings;
    settings.executables = {(folder.get() / "missing").string(), standIn.string()};
    webview::DiscoveryEnvironment environment;
    // The override names a path that does not exist, so only the settings' list can produce the
    // expected choice.
    environment.browserOverride = "/nowhere/else";

    const auto choice = webview::chooseBrowser(settings, environment);
    EXPECT_EQ(choice.browser.path, standIn.string());
    EXPECT_NE(choice.describe().find("(set by the host); skipped: " + (folder.get() / "missing").string() + ": not installed"), std::string::npos)
        << choice.describe();
    EXPECT_EQ(webview::findChromiumExecutable(settings), standIn.string());
}

// For a snap or flatpak, the korvex-webview/ardour8 tail of the unconfined folder is moved below
// that sandbox's writable area in home; an unconfined browser keeps the folder as given.
TEST(BrowserDiscovery, PutsAConfinedBrowsersProfileWhereItsSandboxMayWrite)
{
    const fs::path home = "/home/user";
    const fs::path unconfined = "/home/user/.config/korvex-webview/ardour8";
    // The fourth field of each candidate is the name that reappears in the expected snap or
    // flatpak path.
    const struct {
        webview::BrowserCandidate browser;
        fs::path profile;
    } cases[] {
        {{"Chromium", "/usr/lib/chromium/chromium", Confinement::none, {}}, unconfined},
        {{"Chromium (snap)", "/snap/bin/chromium", Confinement::snap, "chromium"}, "/home/user/snap/chromium/common/korvex-webview/ardour8"},
        {{"Brave (flatpak)", "/var/lib/flatpak/exports/bin/com.brave.Browser", Confinement::flatpak, "com.brave.Browser"},
         "/home/user/.var/app/com.brave.Browser/data/korvex-webview/ardour8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webview::profileFolderFor(c.browser, home, unconfined), c.profile) << c.browser.name;
}

}  // namespace korvex::test
