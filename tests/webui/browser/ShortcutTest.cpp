// With developer tools and browser shortcuts off, their keys never reach the browser (the page still
// sees them, already handled); ordinary typing is untouched.

#include "PageHarness.h"

#include <webui/ResourceFetcher.h>

#include <fstream>

namespace korvex::test {

namespace {

struct Key {
    const char* key;
    int code;       // Windows virtual-key code, as the browser expects it
    int modifiers;  // 1 Alt, 2 Control, 8 Shift
};

// Presses each key in the page and reports whether the event reached the page already handled.
Json pressKeys(WebView& view, const std::vector<Key>& keys)
{
    runInPage(view, "window.__keys = []; window.addEventListener('keydown', (e) => window.__keys.push(e.defaultPrevented)); 0");
    for (const auto& key : keys) {
        bool done = false;
        view.getBrowserPage()->sendCommand("Input.dispatchKeyEvent",
                                           {{"type", "rawKeyDown"}, {"key", key.key}, {"windowsVirtualKeyCode", key.code}, {"modifiers", key.modifiers}},
                                           [&](const Json&, const std::string&) { done = true; });
        waitFor([&] { return done; });
        view.getBrowserPage()->sendCommand("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key.key}, {"windowsVirtualKeyCode", key.code}});
    }
    return runInPage(view, "window.__keys");
}

std::unique_ptr<WebView> openPage(const std::filesystem::path& assets, bool shortcutsEnabled)
{
    WebView::Options options;
    options.homeUri = "https://app.korvex.invalid/";
    options.developerToolsEnabled = shortcutsEnabled;
    options.acceleratorKeysEnabled = shortcutsEnabled;
    options.resourceFetcher = ResourceFetcher(assets, {}, [](const std::string&) {});
    options.browser = sharedBrowser();
    auto view = std::make_unique<WebView>(std::move(options));
    EXPECT_TRUE(waitFor([&] { return pollPage(*view, "document.readyState === 'complete' && location.protocol === 'https:'") == true; }));
    return view;
}

}  // namespace

TEST(BrowserShortcuts, AreSwallowedUnlessEnabled)
{
    TemporaryFolder assets;
    std::ofstream(assets.get() / "index.html") << "<!doctype html><body>keys</body>";
    const std::vector<Key> keys {{"F12", 123, 0}, {"I", 73, 2 | 8}, {"J", 74, 2 | 8}, {"r", 82, 2}, {"F5", 116, 0}, {"p", 80, 2},
                                 {"ArrowLeft", 37, 1}, {"a", 65, 0}, {"c", 67, 2}, {"v", 86, 2}};
    const Json swallowed = Json::parse("[true, true, true, true, true, true, true, false, false, false]");
    const Json untouched = Json::parse("[false, false, false, false, false, false, false, false, false, false]");

    EXPECT_EQ(pressKeys(*openPage(assets.get(), false), keys), swallowed);
    EXPECT_EQ(pressKeys(*openPage(assets.get(), true), keys), untouched);
}

}  // namespace korvex::test
