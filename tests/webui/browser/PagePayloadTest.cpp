// Text that reaches the page inside the plug-in's scripts (its stored state, graph events, URL callback
// keys, URLs from the host, a state chunk the host restores) arrives exactly as it was sent and runs
// nothing, whatever quotes, escapes, line terminators or script tags it holds.

#include "PageHarness.h"

#include "studioone/SimulatedHost.h"

#include <plugin/ProcessorFactory.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <algorithm>
#include <fstream>

namespace korvex::test {

namespace {

// Every way out of a string or template literal, or out of a script, that a page-call script or a
// settling script could fall for; each one that worked would set globalThis.__ran.
const std::string hostile = "` ${globalThis.__ran = 'substitution'} \\${x} \\` \\\\ \\u0041 \\x41 "
                            "'); globalThis.__ran = 'single quote'; (' \"); globalThis.__ran = 'double quote'; (\" "
                            "`); globalThis.__ran = 'backtick'; (` </script><script>globalThis.__ran = 'tag'</script> <!-- */ // "
                            "\r\n \r \n \u2028 \u2029 \t \x01 \x7f %functionName% %arguments% \xC3\xA9 \xF0\x9F\x8E\xB5";

class PayloadPage : public testing::Test {
protected:
    void SetUp() override
    {
        extensions().setIHostApplication(context);
        editor = dynamic_cast<IntegrationAudioProcessorEditor*>(processor->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->getWebView().hasBrowser());
        ASSERT_TRUE(waitForPage(view(), "__registerStudioOneUrlCallback__"));
        // The page's receivers keep what they get; graph events arrive as JSON text.
        runInPage(view(), "window.__seen = {state: [], sources: [], keys: []};"
                          "globalThis.__receiveStateUpdate__ = (s) => window.__seen.state.push(s);"
                          "globalThis.__receiveQueuedEvents__ = (text) => { for (const e of JSON.parse(text).events)"
                          "  if (e.type === 'meter') window.__seen.sources.push(e.event.source); };"
                          "globalThis.__handleStudioOneUrlCallback__ = (key) => window.__seen.keys.push(key); 0");
    }
    void TearDown() override
    {
        delete processor->getActiveEditor();
        extensions().setIHostApplication(nullptr);
        processor.reset();
        EXPECT_TRUE(context->allReleased());
        context->release();
    }

    juce::VST3ClientExtensions& extensions() { return *dynamic_cast<juce::VST3ClientExtensions*>(processor.get()); }
    WebView& view() { return editor->getWebView(); }

    // Waits until window.__seen[list] holds value.
    bool pageSaw(const std::string& list, const Json& value)
    {
        return waitFor([&] {
            const Json seen = pollPage(view(), "window.__seen." + list);
            return seen.is_array() && std::find(seen.begin(), seen.end(), value) != seen.end();
        });
    }

    std::unique_ptr<IntegrationAudioProcessor> processor = createIntegrationProcessor(sharedBrowser());
    SimulatedHostContext* context = new SimulatedHostContext;
    IntegrationAudioProcessorEditor* editor = nullptr;
};

std::string readLog()
{
    std::ifstream file(logFolder() / "log.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(PayloadPage, HostileTextArrivesUnchangedOnEveryPathAndRunsNothing)
{
    const std::string text = Json(hostile).dump();

    // The page's stored state, sent back as "__receiveStateUpdate__".
    EXPECT_EQ(settle(view(), "window.__requestStateUpdate__(" + text + ")"), Json::parse(R"({"resolved": null})"));
    EXPECT_TRUE(pageSaw("state", hostile));

    // A graph event whose source is the page's node name, sent back by the event pump.
    processor->prepareToPlay(48000.0, 64);
    processor->handleUpdateNowIfNeeded();
    const std::string batch = R"([[0, 1, "root"], [0, 2, "meter"], [0, 3, "const"], [3, 3, "value", 0.5], [3, 2, "name", )" + text
                            + R"(], [3, 1, "channel", 0], [2, 1, 2, 0], [2, 2, 3, 0], [4, [1]], [5]])";
    EXPECT_EQ(settle(view(), "window.__applyInstructions__(" + Json(batch).dump() + ", false, true)"), Json::parse(R"({"resolved": null})"));
    juce::AudioBuffer<float> block(2, 64);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2; ++i)
        processor->processBlock(block, midi);
    EXPECT_TRUE(pageSaw("sources", hostile));

    // A URL callback key from the page, and the host's URL for it: a lone surrogate from the host
    // arrives as U+FFFD, and the code in the URL goes nowhere else.
    EXPECT_EQ(settle(view(), "window.__registerStudioOneUrlCallback__(" + text + ")"), Json::parse(R"({"resolved": ""})"));
    ASSERT_EQ(context->url->registrations.size(), 1u);
    const std::u16string url = u"korvex://auth?code=kvx-oauth-code-73a1&x=" + std::u16string(1, char16_t(0xD800)) + toUtf16(hostile);
    auto* handler = context->url->registrations[0].handler;
    handler->onUrlReceived(reinterpret_cast<const host::TChar*>(url.c_str()));
    handler->onUrlCallback(reinterpret_cast<const host::TChar*>(url.c_str()));
    EXPECT_TRUE(pageSaw("keys", hostile));
    EXPECT_EQ(settle(view(), "window.__registerStudioOneUrlCallback__(" + text + ")"),
              (Json {{"resolved", "korvex://auth?code=kvx-oauth-code-73a1&x=\xEF\xBF\xBD" + hostile}}));
    EXPECT_EQ(readLog().find("kvx-oauth-code-73a1"), std::string::npos);

    // The host's state chunk is not the page's: restoring one sends the page nothing and keeps no state.
    processor->setStateInformation(hostile.data(), static_cast<int>(hostile.size()));
    juce::MemoryBlock stored;
    processor->getStateInformation(stored);
    EXPECT_EQ(stored.getSize(), 0u);

    // A state the page cannot send (a lone surrogate has no UTF-8 form) leaves the stored one as it was.
    runInPage(view(), "window.__requestStateUpdate__('\\ud800'); 0");
    runInPage(view(), "window.__seen.state = []; 0");
    EXPECT_EQ(settle(view(), "window.__requestLatestState__()"), Json::parse(R"({"resolved": null})"));
    EXPECT_EQ(runInPage(view(), "window.__seen.state"), Json::array({hostile}));

    EXPECT_EQ(runInPage(view(), "typeof globalThis.__ran"), "undefined");
}

}  // namespace korvex::test
