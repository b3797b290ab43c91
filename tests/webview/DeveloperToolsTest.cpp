// In a window on a real X server (Xvfb), a real F12 key press opens developer tools only when they are
// allowed: with them off, the page swallows the shortcut and the browser closes any that still open.

#include "BrowserFixture.h"

#include <common/StartXvfb.h>
#include <webview/ChildProcess.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>

namespace korvex::test {

namespace {

// An X server of the test's own on a free display number, with DISPLAY pointing at it meanwhile.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        std::string error;
        server = startXvfb("1024x768x24", name, error);
        if (server == nullptr)
            return;
        if (const char* previous = std::getenv("DISPLAY"))
            savedDisplay = previous;
        ::setenv("DISPLAY", name.c_str(), 1);
    }
    ~VirtualDisplay()
    {
        if (savedDisplay)
            ::setenv("DISPLAY", savedDisplay->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    bool isRunning() const { return ! name.empty(); }
    const std::string& getName() const { return name; }

private:
    std::unique_ptr<webview::ChildProcess> server;
    std::string name;
    std::optional<std::string> savedDisplay;
};

// Clicks into the window at the top left of the screen, then presses and releases F12, as a user would.
void pressF12(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    ASSERT_NE(connection, nullptr);
    XTestFakeMotionEvent(connection, 0, 200, 200, CurrentTime);
    XTestFakeButtonEvent(connection, 1, True, CurrentTime);
    XTestFakeButtonEvent(connection, 1, False, CurrentTime);
    XSync(connection, False);
    waitFor([] { return false; }, 300ms);
    const KeyCode f12 = XKeysymToKeycode(connection, XK_F12);
    XTestFakeKeyEvent(connection, f12, True, CurrentTime);
    XTestFakeKeyEvent(connection, f12, False, CurrentTime);
    XSync(connection, False);
    XCloseDisplay(connection);
}

// Opens a page in a window, presses F12 and reports whether a developer tools target exists afterwards.
bool developerToolsOpenAfterF12(bool blocked)
{
    TemporaryFolder profile;
    auto settings = headlessSettings(profile.get());
    settings.display = webview::LaunchSettings::Display::window;
    settings.extraArguments = {"--window-position=0,0", "--window-size=800,600"};
    std::string error;
    auto browser = webview::Browser::acquire(settings, after(20s), error);
    EXPECT_NE(browser, nullptr) << error;
    if (browser == nullptr)
        return false;
    webview::BrowserPage::Setup setup;
    setup.developerToolsBlocked = blocked;
    setup.acceleratorKeysBlocked = blocked;
    auto page = webview::BrowserPage::open(browser, setup, {}, after(20s), error);
    EXPECT_NE(page, nullptr) << error;
    if (page == nullptr)
        return false;
    page->navigate("data:text/html,<body style='height:100vh'>keys</body>");
    waitFor([&] { return evaluateNow(*page, "document.body && document.body.textContent") == "keys"; });

    pressF12(std::getenv("DISPLAY"));
    bool open = false;
    waitFor(
        [&] {
            bool answered = false;
            page->sendBrowserCommand("Target.getTargets", {}, [&](const webview::Json& result, const std::string&) {
                for (const auto& target : result.value("targetInfos", webview::Json::array()))
                    open = open || target.value("url", "").rfind("devtools://", 0) == 0;
                answered = true;
            });
            waitFor([&] { return answered; }, 2s);
            return open;
        },
        3s);
    page.reset();
    browser.reset();
    webview::Browser::waitUntilAllClosed();
    return open;
}

}  // namespace

TEST(DeveloperTools, StayClosedOnF12UnlessAllowed)
{
    VirtualDisplay display;
    if (! display.isRunning())
        GTEST_SKIP() << "no Xvfb";
    // The control: the same key press does open them when allowed, so the check below can see them.
    EXPECT_TRUE(developerToolsOpenAfterF12(false));
    EXPECT_FALSE(developerToolsOpenAfterF12(true));
}

}  // namespace korvex::test
