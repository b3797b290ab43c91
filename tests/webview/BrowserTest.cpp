// A real Chromium started, shared and closed through the debugging pipe.

#include "BrowserFixture.h"

#include <juce_events/juce_events.h>

namespace korvex::test {

TEST(Browser, StartsOnePageAndCarriesMessagesBothWays)
{
    TemporaryFolder profile;
    std::string error;
    auto browser = webview::Browser::acquire(headlessSettings(profile.get()), after(20s), error);
    ASSERT_NE(browser, nullptr) << error;

    std::vector<std::string> messages;
    webview::BrowserPage::Callbacks callbacks;
    callbacks.onMessage = [&](std::string text) { messages.push_back(std::move(text)); };
    auto page = webview::BrowserPage::open(browser, {}, std::move(callbacks), after(20s), error);
    ASSERT_NE(page, nullptr) << error;

    EXPECT_EQ(evaluateNow(*page, "6 * 7"), 42);
    evaluateNow(*page, "window.chrome.webview.postMessage('hello'); window.chrome.webview.postMessage({a: 1}); 0");
    ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0], "hello");
    EXPECT_EQ(messages[1], R"({"a":1})");
    EXPECT_EQ(evaluateNow(*page, "typeof window.__kxNativePost"), "undefined");

    // The browser quits in the background; its profile is removed only once it has gone.
    page.reset();
    browser.reset();
    webview::Browser::waitUntilAllClosed();
}

}  // namespace korvex::test
