// The host-extension functions as the page uses them: a processor built as the plug-in entry builds it,
// attached to a simulated host the way the VST3 wrapper attaches it, and its editor opened as a host
// opens the window. Each test checks at the end that every host reference came back.

#include "PageHarness.h"

#include "studioone/SimulatedHost.h"

#include <plugin/ProcessorFactory.h>
#include <studioone/StudioOneAudioCapturer.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <atomic>
#include <thread>

namespace korvex::test {

namespace {

namespace fs = std::filesystem;

const char* const extensionFunctions[] = {
    "__resolveTempFilePath__", "__registerStudioOneUrlCallback__", "__requestProjectKey__", "__requestAudioCaptureAvailable__",
    "__requestAudioCapture__", "__getDawVersion__", "__requestLatestAvailableVersion__", "__triggerVersionUpdate__",
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExtensionPage : public testing::Test {
protected:
    // Captures go to the user's private temporary folder, and the first capture of an instance empties
    // its captures folder: keep this run's in a folder of its own.
    static void SetUpTestSuite()
    {
        temporary.emplace("korvex-extension-page");
        if (const char* previous = std::getenv("TMPDIR"))
            previousTemporary = previous;
        ::setenv("TMPDIR", temporary->get().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (previousTemporary)
            ::setenv("TMPDIR", previousTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        temporary.reset();
    }

    void SetUp() override
    {
        extensions().setIHostApplication(context);
        ASSERT_TRUE(openEditor());
    }
    void TearDown() override
    {
        closeEditor();
        extensions().setIHostApplication(nullptr);
        processor.reset();
        EXPECT_TRUE(context->allReleased());
        context->release();
    }

    juce::VST3ClientExtensions& extensions() { return *dynamic_cast<juce::VST3ClientExtensions*>(processor.get()); }

    // As a host opens the window: the processor's editor, which the processor knows as its active one.
    bool openEditor()
    {
        editor = dynamic_cast<IntegrationAudioProcessorEditor*>(processor->createEditorIfNeeded());
        return editor != nullptr && editor->getWebView().hasBrowser() && waitForPage(view(), "__triggerVersionUpdate__");
    }
    void closeEditor()
    {
        delete processor->getActiveEditor();
        editor = nullptr;
    }
    WebView& view() { return editor->getWebView(); }

    // Page functions the plug-in calls, recorded in window.__seen as [name, ...arguments].
    void recordPageCalls()
    {
        runInPage(view(), "window.__seen = [];"
                          "for (const name of ['__receiveAudioCaptureAvailable__', '__receiveProjectKey__', '__handleStudioOneUrlCallback__',"
                          "                    '__handleVersionUpdateError__'])"
                          "  globalThis[name] = (...args) => window.__seen.push([name, ...args]);"
                          "0");
    }
    bool pageSaw(const Json& call)
    {
        return waitFor([&] {
            const Json seen = pollPage(view(), "window.__seen");
            return seen.is_array() && std::find(seen.begin(), seen.end(), call) != seen.end();
        });
    }

    // Starts a call whose outcome the page keeps in window[slot] as {resolved} or {rejected}.
    void start(const std::string& slot, const std::string& call)
    {
        runInPage(view(), "window." + slot + " = " + call + ".then((value) => ({resolved: value === undefined ? null : value}), (error) => ({rejected: error})); 0");
    }
    Json outcome(const std::string& slot) { return runInPage(view(), "window." + slot); }

    static inline std::optional<TemporaryFolder> temporary;
    static inline std::optional<std::string> previousTemporary;

    std::unique_ptr<IntegrationAudioProcessor> processor = createIntegrationProcessor(sharedBrowser());
    SimulatedHostContext* context = new SimulatedHostContext;
    IntegrationAudioProcessorEditor* editor = nullptr;
};

}  // namespace

TEST_F(ExtensionPage, EveryNewWindowGetsTheEightFunctions)
{
    for (int opening = 0; opening < 2; ++opening) {
        if (opening > 0) {
            closeEditor();
            ASSERT_TRUE(openEditor());
        }
        for (const char* name : extensionFunctions)
            EXPECT_EQ(runInPage(view(), std::string("typeof window.") + name), "function") << name << ", opening " << opening;
        EXPECT_EQ(settle(view(), "window.__getDawVersion__()"), Json::parse(R"({"resolved": "6.5.2.97444"})"));
    }
}

TEST_F(ExtensionPage, CaptureReachesThePageWithItsDurationAndIsServedByName)
{
    const std::string mp3 = readFile(fs::path(KORVEX_AUDIO_FIXTURES) / "tones-44100-stereo.mp3");
    ASSERT_FALSE(mp3.empty());
    recordPageCalls();
    EXPECT_EQ(settle(view(), "window.__requestAudioCaptureAvailable__()"), Json::parse(R"({"resolved": null})"));
    EXPECT_TRUE(pageSaw(Json::array({"__receiveAudioCaptureAvailable__", true})));

    start("__capture", "window.__requestAudioCapture__()");
    auto& mixdown = *context->mixdown;
    ASSERT_TRUE(waitFor([&] { return mixdown.requests.size() == 1; }));
    // The host answers on another thread of its own, which replies there once the message thread (the
    // host's, the window being open) lets it have the lock.
    std::atomic<bool> answered {false};
    std::thread hostThread([&] {
        mixdown.complete(0, true, Steinberg::kResultOk, mp3);
        answered = true;
    });
    const bool done = waitFor([&] { return answered.load(); });
    hostThread.join();
    ASSERT_TRUE(done);
    const fs::path path = toUtf8(reinterpret_cast<const host::TChar*>(mixdown.requests[0].path.c_str()));
    const Json answer = outcome("__capture");
    EXPECT_EQ(answer, (Json {{"resolved", {{"fileName", path.filename().string()}, {"durationMs", 1000}}}}));

    const std::string name = answer["resolved"].value("fileName", std::string());
    EXPECT_EQ(runInPage(view(), "fetch('/_capture/" + name + "').then((r) => r.arrayBuffer()).then((b) => b.byteLength)"), mp3.size());
    EXPECT_EQ(settle(view(), "window.__resolveTempFilePath__('" + name + "')"), (Json {{"resolved", path.string()}}));
    EXPECT_EQ(settle(view(), "window.__resolveTempFilePath__('../" + name + "')"), Json::parse(R"({"resolved": ""})"));
    EXPECT_EQ(settle(view(), "window.__resolveTempFilePath__(7)"), Json::parse(R"({"rejected": "Invalid arguments"})"));

    // The host fails, or cannot capture at all.
    start("__failed", "window.__requestAudioCapture__()");
    ASSERT_TRUE(waitFor([&] { return mixdown.requests.size() == 2; }));
    mixdown.complete(1, false);
    EXPECT_EQ(outcome("__failed"), Json::parse(R"({"rejected": "Mixdown failed"})"));
    mixdown.available = false;
    EXPECT_EQ(settle(view(), "window.__requestAudioCapture__()"), Json::parse(R"({"rejected": "Can't perform user audio mixdown with Studio One"})"));
}

TEST_F(ExtensionPage, ACaptureOfAClosedWindowAnswersNoLaterPage)
{
    runInPage(view(), "window.__requestAudioCapture__(); 0");
    ASSERT_TRUE(waitFor([&] { return context->mixdown->requests.size() == 1; }));
    closeEditor();
    ASSERT_TRUE(openEditor());
    // The new page counts its call ids from the start again, as the closed page did: the closed page's
    // answer must not settle a call of the new one.
    start("__capture", "window.__requestAudioCapture__()");
    ASSERT_TRUE(waitFor([&] { return context->mixdown->requests.size() == 2; }));
    context->mixdown->complete(0, true);
    EXPECT_EQ(settle(view(), "window.__capture"), Json::parse(R"({"pending": true})"));
    context->mixdown->complete(1, false);
    EXPECT_EQ(outcome("__capture"), Json::parse(R"({"rejected": "Mixdown failed"})"));
}

TEST_F(ExtensionPage, ProjectKeyAndUrlCallbacksReachThePage)
{
    recordPageCalls();
    host::MusicalEvent key;
    key.type = host::keySignatureEventType;
    key.firstKeyValue = 7;
    key.secondKeyValue = 1;
    context->musical->nextEvents = {key};
    context->musical->changeDocument();
    EXPECT_TRUE(pageSaw(Json::array({"__receiveProjectKey__", 7, 1})));
    runInPage(view(), "window.__seen = []; 0");
    EXPECT_EQ(settle(view(), "window.__requestProjectKey__()"), Json::parse(R"({"resolved": null})"));
    EXPECT_TRUE(pageSaw(Json::array({"__receiveProjectKey__", 7, 1})));

    const std::string pageKey = "sign-in`${x}";
    EXPECT_EQ(settle(view(), "window.__registerStudioOneUrlCallback__(" + Json(pageKey).dump() + ")"), Json::parse(R"({"resolved": ""})"));
    ASSERT_EQ(context->url->registrations.size(), 1u);
    const std::u16string url = u"korvex://callback/" + toUtf16(pageKey);
    auto* handler = context->url->registrations[0].handler;
    handler->onUrlReceived(reinterpret_cast<const host::TChar*>(url.c_str()));
    handler->onUrlCallback(reinterpret_cast<const host::TChar*>(url.c_str()));
    EXPECT_TRUE(pageSaw(Json::array({"__handleStudioOneUrlCallback__", pageKey})));
    EXPECT_EQ(context->componentHandler->openRequests, std::vector<std::string> {"editor"});
    EXPECT_EQ(settle(view(), "window.__registerStudioOneUrlCallback__(" + Json(pageKey).dump() + ")"),
              (Json {{"resolved", "korvex://callback/" + pageKey}}));
}

TEST_F(ExtensionPage, AUrlForAClosedWindowAsksTheHostToOpenItAndTheNewPageFindsTheUrl)
{
    EXPECT_EQ(settle(view(), "window.__registerStudioOneUrlCallback__('sign-in')"), Json::parse(R"({"resolved": ""})"));
    ASSERT_EQ(context->url->registrations.size(), 1u);
    auto* handler = context->url->registrations[0].handler;
    closeEditor();

    const std::u16string url = u"korvex://auth/sign-in";
    handler->onUrlReceived(reinterpret_cast<const host::TChar*>(url.c_str()));
    handler->onUrlCallback(reinterpret_cast<const host::TChar*>(url.c_str()));
    EXPECT_EQ(context->componentHandler->openRequests, std::vector<std::string> {"editor"});

    // The host opens the window; its page registers the key again and gets the URL at once.
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(settle(view(), "window.__registerStudioOneUrlCallback__('sign-in')"), Json::parse(R"({"resolved": "korvex://auth/sign-in"})"));
    EXPECT_EQ(context->url->registrations.size(), 1u);
}

TEST_F(ExtensionPage, VersionsAndARefusedUpdate)
{
    recordPageCalls();
    auto& update = *context->update;
    start("__latest", "window.__requestLatestAvailableVersion__()");
    ASSERT_TRUE(waitFor([&] { return update.lastObserver != nullptr; }));
    update.lastObserver->onUpdateCheckComplete(nullptr, nullptr, "1.2.0", Steinberg::kResultOk);
    EXPECT_EQ(outcome("__latest"), Json::parse(R"({"resolved": "1.2.0"})"));

    update.checkResult = Steinberg::kResultFalse;
    EXPECT_EQ(settle(view(), "window.__requestLatestAvailableVersion__()"), Json::parse(R"({"resolved": "1.1.1"})"));

    update.installResult = Steinberg::kResultFalse;
    EXPECT_EQ(settle(view(), "window.__triggerVersionUpdate__()"), Json::parse(R"({"resolved": null})"));
    EXPECT_TRUE(pageSaw(Json::array({"__handleVersionUpdateError__"})));
    EXPECT_EQ(update.installedPackages, std::vector<std::string> {"com.korvex.studio-one-integration.win"});
}

}  // namespace korvex::test
