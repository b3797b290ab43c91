// The plug-in window with the demo front end: its user agent, its bindings, page calls from the bus,
// closing with calls pending, a second window sharing the first one's storage, and no browser at all.

#include "PageHarness.h"

#include <plugin/ProcessorFixture.h>

#include <plugin/ProcessorFactory.h>
#include <webui/IntegrationAudioProcessorEditor.h>
#include <webui/PageCall.h>
#include <webui/UserAgent.h>
#include <webui/WorkerAnswer.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace korvex::test {

namespace {

// The machine's distribution, as the user agent names it; this binary is no host JUCE knows.
const std::string expectedUserAgent = buildUserAgent("1.1.1", currentOperatingSystemName(), "Unknown");

// A processor as the plug-in creates it, and editors for it on the test's browser profile.
struct Instance {
    // Each Instance creates its processor through the plug-in's factory.
    Instance() : processor(createIntegrationProcessor()) {}

    // Each editor is wired to the processor's event bus and opened on the given browser settings,
    // which default to the tests' shared browser.
    std::unique_ptr<IntegrationAudioProcessorEditor> openEditor(webview::LaunchSettings browser = sharedBrowser())
    {
        IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser = std::move(browser);
        return std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
    }

    std::unique_ptr<IntegrationAudioProcessor> processor;
};

// The whole log file as one string, or an empty string when the file cannot be opened.
std::string readLog()
{
    std::ifstream file(logFolder() / "log.txt");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each test starts with the demo front end loaded and its __notifyReady__ binding present.
class EditorPage : public testing::Test {
protected:
    void SetUp() override
    {
        editor = instance.openEditor();
        ASSERT_TRUE(editor->getWebView().hasBrowser());
        ASSERT_TRUE(waitForPage(view(), "__notifyReady__"));
    }
    WebView& view() { return editor->getWebView(); }

    // Declared before editor, so the editor is destroyed before the processor it was opened on.
    Instance instance;
    std::unique_ptr<IntegrationAudioProcessorEditor> editor;
};

}  // namespace

// The agent string must match in the script's view, in the header of a request the page sends, and
// in the log line that sets it.
TEST_F(EditorPage, PresentsItsUserAgentToThePageAndLogsIt)
{
    EXPECT_EQ(runInPage(view(), "navigator.userAgent"), expectedUserAgent);
    EXPECT_EQ(runInPage(view(), "fetch('/').then((r) => r.headers.get('user-agent'))"), expectedUserAgent);
    EXPECT_NE(readLog().find(std::string("[info] Setting WebView userAgent string ") + expectedUserAgent), std::string::npos) << readLog();
}

// Queries the permission state from the page; it must already read granted.
TEST_F(EditorPage, LetsThePageReadTheClipboard)
{
    EXPECT_EQ(runInPage(view(), "navigator.permissions.query({name: 'clipboard-read'}).then((status) => status.state)"), "granted");
}

// The window's holder is visible at once, and its alpha reaches 1 within three seconds as the page
// fades in.
TEST_F(EditorPage, ServesTheDemoFrontEndWhichFadesInWhenReady)
{
    EXPECT_EQ(runInPage(view(), "document.title"), "Korvex");
    // The demo asks for the stored state at start: an empty one arrives.
    EXPECT_TRUE(waitFor([&] { return pollPage(view(), "document.getElementById('stored').textContent") == "(empty)"; }));
    auto& holder = editor->getWebViewHolder();
    EXPECT_TRUE(holder.isVisible());
    EXPECT_TRUE(waitFor([&] { return holder.getAlpha() == 1.0f; }, 3s));
}

// One page call and the JSON that its settled promise must equal.
struct EngineCall {
    const char* call;
    const char* outcome;  // how the page's promise ends, as JSON
};

TEST_F(EditorPage, EngineBindingsAnswerAsThePageExpects)
{
    // Without a runtime, three arguments reject for the missing runtime while two or none reject
    // as invalid. Garbage collection resolves with no ids, a state request needs a string, and
    // __notifyReady__ stays pending.
    const EngineCall beforeAnyRuntime[] = {
        {"__applyInstructions__('[]', false, true)", R"({"rejected": "No runtime receiver!"})"},
        {"__applyInstructions__('[]', false)", R"({"rejected": "Invalid arguments"})"},
        {"__applyInstructions__()", R"({"rejected": "Invalid arguments"})"},
        {"__gcElemRuntime__()", R"({"resolved": []})"},
        {"__requestStateUpdate__(42)", R"({"rejected": "Value is not a string"})"},
        {"__requestStateUpdate__()", R"({"rejected": "Invalid arguments"})"},
        {"__notifyReady__()", R"({"pending": true})"},
    };
    for (const auto& call : beforeAnyRuntime)
        EXPECT_EQ(settle(view(), std::string("window.") + call.call), Json::parse(call.outcome)) << call.call;

    // Only after these two calls do the instructions reach a runtime.
    instance.processor->prepareToPlay(48000.0, 512);
    instance.processor->handleUpdateNowIfNeeded();
    // The first batch creates nodes 1 and 2. Creating node 1 again rejects, and a flag that is not
    // a bool rejects. After the fourth batch, __gcElemRuntime__ resolves with ids 1 and 2, the
    // nodes the first batch created.
    const EngineCall withRuntime[] = {
        {"__applyInstructions__('[[0, 1, \"root\"], [0, 2, \"const\"], [3, 2, \"value\", 0.5], [2, 1, 2, 0], [4, [1]], [5]]', false, true)",
         R"({"resolved": null})"},
        {"__applyInstructions__('[[0, 1, \"root\"]]', false, false)", R"({"rejected": "Attempting to create a node that already exists"})"},
        {"__applyInstructions__('[]', 'yes', false)", R"({"rejected": "Value is not a bool"})"},
        {"__applyInstructions__('[[4, []], [5]]', false, false)", R"({"resolved": null})"},
        {"__gcElemRuntime__()", R"({"resolved": [1, 2]})"},
        {"__rebuildElemRuntime__()", R"({"resolved": null})"},
    };
    for (const auto& call : withRuntime)
        EXPECT_EQ(settle(view(), std::string("window.") + call.call), Json::parse(call.outcome)) << call.call;
    // A batch that is not JSON rejects with the parser's message.
    const auto notJson = settle(view(), "window.__applyInstructions__('not json', false, false)");
    // rfind at position 0 is a prefix test: the rejection must start with "Parse error:", and the
    // rest of the parser's text is not pinned. A result without a rejected field gives an empty
    // string and fails.
    EXPECT_EQ(notJson.value("rejected", std::string()).rfind("Parse error:", 0), 0u) << notJson.dump();
}

TEST_F(EditorPage, StateReachesThePageBeforeTheCallResolves)
{
    // Page hooks that record, in order, each state delivery and each rebuild notice.
    runInPage(view(), "window.__order = []; globalThis.__receiveStateUpdate__ = (s) => window.__order.push(['state', s]);"
                      "globalThis.__didRebuildElemRuntime__ = () => window.__order.push(['rebuilt']); 0");
    // A backtick, ${, a backslash and é: text that a template literal would alter if it were not
    // escaped.
    const std::string state = "a `tick` ${not} \\n é";
    runInPage(view(), "window.__requestStateUpdate__(" + Json(state).dump() + ").then(() => window.__order.push(['resolved']))");
    // __requestLatestState__ delivers again the state stored by the request before it.
    runInPage(view(), "window.__requestLatestState__().then(() => window.__order.push(['resolved']))");
    runInPage(view(), "window.__rebuildElemRuntime__().then(() => window.__order.push(['resolved']))");
    // Each delivery or notice comes before the resolve of the call that caused it.
    EXPECT_EQ(runInPage(view(), "window.__order"),
              (Json::array({{"state", state}, {"resolved"}, {"state", state}, {"resolved"}, {"rebuilt"}, {"resolved"}})));
}

TEST_F(EditorPage, PageCallsFromTheBusArriveAndAThrowingPageDoesNotStopTheNext)
{
    runInPage(view(), "window.__seen = []; globalThis.__boom__ = () => { throw new Error('boom'); };"
                      "globalThis.__count__ = (...n) => window.__seen.push(n); 0");
    // Four page calls in a row: the one that throws and the one naming no page function must not
    // stop the last.
    const auto bus = instance.processor->getEventBus();
    bus->publish("javascript-eval-requested", std::any(buildPageCall("__count__", "1")));
    bus->publish("javascript-eval-requested", std::any(buildPageCall("__boom__", "")));
    bus->publish("javascript-eval-requested", std::any(buildPageCall("__undefinedInThePage__", "")));
    bus->publish("javascript-eval-requested", std::any(buildPageCall("__count__", "2, 3")));
    // Only __count__ ran, first with 1 and then with 2 and 3.
    EXPECT_EQ(runInPage(view(), "window.__seen"), Json::parse("[[1], [2, 3]]"));
    // A payload that is not a string makes publish throw bad_any_cast to the publisher.
    EXPECT_THROW(bus->publish("javascript-eval-requested", std::any(42)), std::bad_any_cast);
}

TEST_F(EditorPage, ClosingWithACallPendingAnswersNothingAndRemovesItsObserverLater)
{
    // A binding attached through the announcement, as other services attach theirs, answering later.
    BindingCompletion pending;
    // Subscribed on the other Instance's bus before its editor opens, so the binding is attached
    // to that editor's web view.
    Instance other;
    other.processor->getEventBus()->subscribe("web-view-created", [&pending](const std::any& payload) {
        std::any_cast<WebView*>(payload)->bind("__slow__", [&pending](const BindingValue&, BindingCompletion done) { pending = std::move(done); });
        // Keep leaves the subscription in place after the first announcement.
        return ObserverStatus::Keep;
    });
    auto second = other.openEditor();
    ASSERT_TRUE(waitForPage(second->getWebView(), "__slow__"));
    runInPage(second->getWebView(), "window.__slow__(); 0");
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(pending); }));

    // A worker job's answer, the product's way: the job runs on the editor's pool and has ended by the
    // time the window closes (the pool waits for it); its answer, queued meanwhile, arrives after.
    std::atomic<bool> started = false;
    // Holds the job running until the test lets it end.
    std::atomic<bool> release = false;
    bool answered = false;
    answerFromWorker(
        second->getWorkerPool(), second.get(),
        [&pending, &answered](const BindingValue& result, const std::string& error) {
            answered = true;
            pending(result, error);
        },
        [&started, &release] {
            started = true;
            while (! release)
                std::this_thread::sleep_for(1ms);
            return WorkerAnswer {true, {}};
        });
    // Spins until the job runs, so the window closes while the job is busy.
    while (! started)
        std::this_thread::sleep_for(1ms);
    release = true;
    second.reset();
    // The predicate is never true, so the wait only lets 100 ms of queued events be handled,
    // giving a queued answer time to arrive.
    waitFor([] { return false; }, 100ms);
    EXPECT_FALSE(answered);
    pending(true, {});  // straight, too: dropped

    const auto bus = other.processor->getEventBus();
    // The closed editor's observer is still there after the close, and it is removed on the first
    // event published after it.
    EXPECT_EQ(bus->countObservers("javascript-eval-requested"), 1u);
    bus->publish("javascript-eval-requested", std::any(std::string("window.__afterClose = 1")));
    EXPECT_EQ(bus->countObservers("javascript-eval-requested"), 0u);
    // This test's own editor still answers.
    EXPECT_EQ(settle(view(), "window.__gcElemRuntime__()"), Json::parse(R"({"resolved": []})"));
}

TEST(EditorWorkers, AJobThatThrowsRejectsTheCallWithTheExceptionsText)
{
    // A binding of the kind the service bindings are: its work runs on the editor's pool.
    Instance instance;
    // Null until openEditor returns below; the binding reads it only when the page calls, after it
    // has been set.
    IntegrationAudioProcessorEditor* editor = nullptr;
    instance.processor->getEventBus()->subscribe("web-view-created", [&editor](const std::any& payload) {
        std::any_cast<WebView*>(payload)->bind("__failing__", [&editor](const BindingValue& arguments, BindingCompletion done) {
            // The kind selects which exception the job throws.
            const std::string kind = arguments.at(0).get<std::string>();
            answerFromWorker(editor->getWorkerPool(), editor, std::move(done), [kind]() -> WorkerAnswer {
                if (kind == "standard")
                    throw std::runtime_error("the disk is full");
                if (kind == "without a text")
                    throw std::runtime_error("");
                throw 42;
            });
        });
        return ObserverStatus::Keep;
    });
    auto opened = instance.openEditor();
    editor = opened.get();
    ASSERT_TRUE(waitForPage(opened->getWebView(), "__failing__"));

    // A std::exception's text becomes the rejection; an empty text and a non-standard exception
    // both fall back to workerFailedError.
    const std::pair<const char*, const char*> cases[] = {
        {"standard", "the disk is full"},
        {"without a text", workerFailedError},
        {"not a standard exception", workerFailedError},
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(runInPage(opened->getWebView(), std::string("window.__failing__('") + kind + "').then((value) => ({resolved: value}), (error) => ({rejected: error}))"),
                  Json({{"rejected", text}}))
            << kind;
}

TEST_F(EditorPage, ASecondWindowSharesCookiesAndStorageWithTheFirst)
{
    // Cleared again at the end, since the browser is shared with later tests.
    runInPage(view(), "document.cookie = 'session=abc; Secure; Max-Age=3600'; localStorage.setItem('shared', 'yes'); 0");
    Instance other;
    auto second = other.openEditor();
    ASSERT_TRUE(waitForPage(second->getWebView(), "__notifyReady__"));
    EXPECT_EQ(runInPage(second->getWebView(), "[document.cookie, localStorage.getItem('shared')]"), Json::parse(R"(["session=abc", "yes"])"));
    // The same Browser object: the second window is a page in the first one's browser.
    EXPECT_EQ(&second->getWebView().getBrowserPage()->getBrowser(), &view().getBrowserPage()->getBrowser());
    second.reset();
    // Closing the second window leaves the first one answering.
    EXPECT_EQ(settle(view(), "window.__gcElemRuntime__()"), Json::parse(R"({"resolved": []})"));
    runInPage(view(), "document.cookie = 'session=; Max-Age=0; Secure'; localStorage.clear(); 0");
}

// Closing the editor stops the transport and resets the graph, as a probe node sees on the next
// block.
TEST(EditorClosed, StopsTheTransportAndResetsTheGraph)
{
    Instance instance;
    auto& processor = *instance.processor;
    processor.prepareToPlay(48000.0, 64);
    processor.handleUpdateNowIfNeeded();
    std::shared_ptr<TransportProbeNode> probe;
    // Registered before the batch that creates a transportprobe node; the factory keeps the node
    // in probe for the checks.
    processor.getLatestRuntime()->registerNodeType("transportprobe", [&probe](elem::NodeId id, double rate, int block) {
        probe = std::make_shared<TransportProbeNode>(id, rate, block);
        return probe;
    });
    // applyInstructions returns 0 when the batch is applied.
    ASSERT_EQ(processor.applyInstructions(R"([[0, 1, "root"], [0, 2, "transportprobe"], [3, 1, "channel", 0], [2, 1, 2, 0], [4, [1]], [5]])"), 0);
    const auto render = [&processor] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    };
    auto editor = instance.openEditor();
    // Two blocks after restarting, so the probe sees the transport playing with its position past
    // 0.
    processor.restartTransport();
    render();
    render();
    ASSERT_TRUE(probe->seen.playing);
    ASSERT_GT(probe->seen.positionBeats, 0.0);
    // Resets counted so far, so the close must add at least one.
    const int resetsBefore = probe->resets;

    editor.reset();
    render();
    EXPECT_FALSE(probe->seen.playing);
    EXPECT_EQ(probe->seen.positionBeats, 0.0);
    EXPECT_GT(probe->resets, resetsBefore);
}

// With a browser that cannot start, opening takes under two seconds, bind and evaluateScript
// report false, and the editor paints RGB 18, 18, 20 at every point sampled.
TEST(EditorWithoutBrowser, PaintsItsDarkBackgroundAndStaysQuiet)
{
    TemporaryFolder profile;
    auto settings = sharedBrowser();
    // A temporary profile of its own, with a browser path that does not exist.
    settings.profileFolder = profile.get();
    settings.executables = {"/nonexistent/chromium"};
    Instance instance;
    const auto started = std::chrono::steady_clock::now();
    auto editor = instance.openEditor(settings);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    EXPECT_FALSE(editor->getWebView().hasBrowser());
    bool called = false;
    EXPECT_FALSE(editor->getWebView().bind("__anything__", [&called](const BindingValue&, BindingCompletion) { called = true; }));
    EXPECT_FALSE(editor->getWebView().evaluateScript("1"));
    // The table is kept for the call handler all the same (the binding fuzzer calls through it).
    editor->getWebView().invokeBinding(R"({"id":1,"fn":"__anything__","params":[]})");
    // The bound function ran through invokeBinding even though bind had reported false.
    EXPECT_TRUE(called);
    // Publishing a script with no page to run it must not throw.
    instance.processor->getEventBus()->publish("javascript-eval-requested", std::any(std::string("1")));

    const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
    // One corner, the centre and the opposite corner.
    for (const auto point : {juce::Point<int>(0, 0), juce::Point<int>(editor->getWidth() / 2, editor->getHeight() / 2),
                             juce::Point<int>(editor->getWidth() - 1, editor->getHeight() - 1)})
        EXPECT_EQ(image.getPixelAt(point.x, point.y).toDisplayString(false), juce::Colour(18, 18, 20).toDisplayString(false));
    editor.reset();
}

// Opening the window never waits for the browser: the host's thread gets its events handled while a
// cold browser starts, the page opens later and fades in; a window closed while its browser still starts
// leaves nothing behind that could call into it.
TEST(EditorOpening, ReturnsWhileTheBrowserStartsAndThePageComesLater)
{
    TemporaryFolder profile;
    auto settings = sharedBrowser();
    settings.profileFolder = profile.get();
    Instance instance;

    // Constructed and closed before its page ever opened.
    auto closedEarly = instance.openEditor(settings);
    EXPECT_TRUE(closedEarly->getWebView().hasBrowser());
    EXPECT_FALSE(closedEarly->getWebView().isPageOpen());
    closedEarly.reset();

    auto editor = instance.openEditor(settings);
    auto& view = editor->getWebView();
    EXPECT_TRUE(view.hasBrowser());
    EXPECT_FALSE(view.isPageOpen());
    // Alpha stays 0 until the page is ready to fade in.
    EXPECT_EQ(editor->getWebViewHolder().getAlpha(), 0.0f);
    bool hostEventHandled = false;
    // Handled before the page opens, as the check after the wait shows.
    juce::MessageManager::callAsync([&] { hostEventHandled = true; });
    ASSERT_TRUE(waitFor([&] { return hostEventHandled; }));
    EXPECT_FALSE(view.isPageOpen());

    ASSERT_TRUE(waitForPage(view, "__notifyReady__"));
    EXPECT_TRUE(waitFor([&] { return editor->getWebViewHolder().getAlpha() == 1.0f; }));
    editor.reset();
    // Blocks until the browser on this test's profile has exited, before the profile folder is
    // removed at the end of the scope.
    webview::Browser::waitUntilAllClosed();
}

TEST(EditorReopened, KeepsThePagesStorageAcrossBrowserRestarts)
{
    // A profile of its own, so that closing the window really closes its browser.
    TemporaryFolder profile;
    auto settings = sharedBrowser();
    settings.profileFolder = profile.get();
    Instance instance;
    // Process id of the first browser, compared after reopening.
    int firstBrowser = 0;
    {
        // This editor closes at the end of the block, and with it the browser on this profile.
        auto editor = instance.openEditor(settings);
        ASSERT_TRUE(waitForPage(editor->getWebView(), "__notifyReady__"));
        firstBrowser = editor->getWebView().getBrowserPage()->getBrowser().getProcessId();
        runInPage(editor->getWebView(), "document.cookie = 'kept=1; Secure; Max-Age=3600'; localStorage.setItem('kept', 'yes'); 0");
    }
    auto editor = instance.openEditor(settings);
    ASSERT_TRUE(waitForPage(editor->getWebView(), "__notifyReady__"));
    // A different process id shows the browser was restarted, yet the cookie and the storage came
    // back from the profile.
    EXPECT_NE(editor->getWebView().getBrowserPage()->getBrowser().getProcessId(), firstBrowser);
    EXPECT_EQ(runInPage(editor->getWebView(), "[document.cookie, localStorage.getItem('kept')]"), Json::parse(R"(["kept=1", "yes"])"));

    // The browser quits in the background; the profile is removed only once it has gone.
    editor.reset();
    webview::Browser::waitUntilAllClosed();
}

}  // namespace korvex::test
