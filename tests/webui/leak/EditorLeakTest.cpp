// Opening and closing the plug-in window many times leaves nothing behind: no browser process, no
// thread, no file descriptor. Half the openings start a browser (the window was the only one), half
// find it running (another window stays open meanwhile).

#include <plugin/ProcessorFactory.h>
#include <webui/IntegrationAudioProcessorEditor.h>
#include <webview/Browser.h>
#include <webview/MessageLoopWait.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace korvex::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int openings = 50;

std::size_t countEntries(const char* folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Live processes whose command line mentions text.
std::set<int> processesMentioning(const std::string& text)
{
    std::set<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        if (const auto close = line.rfind(')'); close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z')
            continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (arguments.find(text) != std::string::npos)
            found.insert(std::stoi(name));
    }
    return found;
}

struct Usage {
    std::size_t threads, descriptors;
};

Usage currentUsage()
{
    return {countEntries("/proc/self/task"), countEntries("/proc/self/fd")};
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return webview::runMessageLoopUntil(done, std::chrono::steady_clock::now() + timeout);
}

// True once the page has loaded and bound the editor's functions.
bool pageIsUp(WebView& view)
{
    bool up = false, answered = false;
    view.evaluateScript("document.readyState === 'complete' && typeof window.__notifyReady__ === 'function'",
                        [&](const webview::Json& value, const std::string&) {
                            up = value == true;
                            answered = true;
                        });
    waitFor([&] { return answered; }, 5s);
    return up;
}

}  // namespace

TEST(EditorLifetime, FiftyOpeningsLeaveNoProcessThreadOrDescriptorBehind)
{
    char pattern[] = "/tmp/korvex-leak-profile-XXXXXX";
    const fs::path profile = ::mkdtemp(pattern);
    auto processor = createIntegrationProcessor();
    const auto open = [&] {
        IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser.profileFolder = profile;
        configuration.browser.display = webview::LaunchSettings::Display::headless;
        return std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
    };
    const auto settle = [] {
        webview::Browser::waitUntilAllClosed();
        waitFor([] { return false; }, 200ms);  // queued calls of closed pages run and find nothing
    };

    // JUCE starts its own threads (timers, animation) on first use: take the baseline after one round.
    open().reset();
    settle();
    const Usage before = currentUsage();
    ASSERT_TRUE(processesMentioning(profile.string()).empty());

    for (int i = 0; i < openings; ++i) {
        // Every other opening finds the browser running: another window is open meanwhile.
        std::unique_ptr<IntegrationAudioProcessorEditor> other;
        if (i % 2 == 1)
            other = open();
        auto editor = open();
        ASSERT_TRUE(editor->getWebView().hasBrowser()) << "opening " << i;
        ASSERT_TRUE(waitFor([&] { return pageIsUp(editor->getWebView()); }, 15s)) << "opening " << i;
        editor.reset();
        other.reset();
        if (i % 10 == 9)
            settle();
    }
    settle();

    const Usage after = currentUsage();
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_TRUE(processesMentioning(profile.string()).empty());
    processor.reset();
    fs::remove_all(profile);
}

}  // namespace korvex::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
