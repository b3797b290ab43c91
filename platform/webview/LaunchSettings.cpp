#include "LaunchSettings.h"

#include "BrowserDiscovery.h"

#include <support/Logger.h>

#include <unistd.h>

#include <cstdlib>

namespace korvex::webview {

namespace {

// The browser's own background services that its flags do not switch off; they must not resolve.
const char* const backgroundServiceHosts[] = {"accounts.google.com", "update.googleapis.com", "clients2.google.com"};

// Features that talk to the network in the background. Only the last --disable-features on a command
// line counts, so they all live in this one list.
constexpr const char* disabledFeatures =
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,DialMediaRouteProvider,"
    "InterestFeedContentSuggestions,CertificateTransparencyComponentUpdater,NetworkTimeServiceQuerying";

}  // namespace

std::vector<std::string> buildChromiumArguments(const std::string& executable, const LaunchSettings& settings,
                                                const std::filesystem::path& profileFolder, bool headless)
{
    std::vector<std::string> arguments {
        executable,
        "--remote-debugging-pipe",
        "--user-data-dir=" + profileFolder.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-component-extensions-with-background-pages",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-breakpad",
        "--metrics-recording-only",
        "--password-store=basic",
        "--noerrdialogs",
        // Without it a window shows an "unsupported command-line flag" bar for the resolver rules.
        "--test-type",
        disabledFeatures,
    };

    // Mapping a name to ~NOTFOUND stops the lookup, the speculative preconnect and any connection.
    std::string rules = "--host-resolver-rules=";
    bool first = true;
    const auto addRule = [&](const std::string& host) {
        rules += (first ? "MAP " : ", MAP ") + host + " ~NOTFOUND";
        first = false;
    };
    for (const auto& host : settings.blockedHosts)
        addRule(host);
    for (const char* host : backgroundServiceHosts)
        addRule(host);
    arguments.push_back(rules);

    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0)
        arguments.push_back("--no-sandbox");

    for (const auto& extra : settings.extraArguments)
        arguments.push_back(extra);

    if (headless) {
        arguments.push_back("--headless=new");
        // A headless browser assumes no pointing device; ours is the mouse of the window showing the
        // page, so the page's (hover: hover) and (pointer: fine) styles apply as in a browser window.
        arguments.push_back("--blink-settings=primaryHoverType=2,availableHoverTypes=2,primaryPointerType=4,availablePointerTypes=4");
        // An explicit start page: otherwise the first tab is sometimes a new-tab page that preconnects
        // to a search engine and adds a history entry.
        arguments.push_back("about:blank");
    } else {
        // X11 or Wayland, whichever the session offers.
        arguments.push_back("--ozone-platform-hint=auto");
        // An application window: no tabs, no address bar. It stays that way after navigation.
        arguments.push_back("--app=data:text/html,<title>Korvex</title>");
    }
    return arguments;
}

std::string findChromiumExecutable(const LaunchSettings& settings)
{
    const auto choice = chooseBrowser(settings, currentDiscoveryEnvironment());
    if (choice.found())
        logging::info(choice.describe());
    else
        logging::warn(choice.describe());
    return choice.browser.path;
}

std::filesystem::path placeProfileFolder(const LaunchSettings& settings, const std::filesystem::path& unconfined)
{
    const auto environment = currentDiscoveryEnvironment();
    return profileFolderFor(chooseBrowser(settings, environment).browser, environment.home, unconfined);
}

bool wantsWindow(const LaunchSettings& settings)
{
    switch (settings.display) {
        case LaunchSettings::Display::headless: return false;
        case LaunchSettings::Display::window: return true;
        case LaunchSettings::Display::automatic: break;
    }
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

}  // namespace korvex::webview
