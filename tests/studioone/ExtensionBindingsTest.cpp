// The eight host-extension page functions, called as the web view calls them, against a simulated host
// with real reference counts. A stand-in editor gives the processor an active editor, as an open plug-in
// window does; the page itself is exercised in the browser tests.

#include "LogTail.h"
#include "MessageLoop.h"
#include "SimulatedHost.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <studioone/ExtensionBindings.h>
#include <studioone/ExtensionManager.h>
#include <support/Logger.h>
#include <support/UserTempFolder.h>

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

namespace fs = std::filesystem;
using test::SimulatedHostContext;

// An editor with no content; creating it is what makes the processor report an active editor, and
// the closed-window tests delete it to show replies are then dropped.
class StandInEditor : public juce::AudioProcessorEditor {
public:
    explicit StandInEditor(juce::AudioProcessor& processor) : juce::AudioProcessorEditor(processor) {}
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which the
// capture test asserts against.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reinterprets the UTF-16 buffer as host::TChar so the same toUtf8 conversion used for host
// strings turns a recorded mixdown path into a filesystem path.
fs::path fromHost(const std::u16string& path)
{
    return toUtf8(reinterpret_cast<const host::TChar*>(path.c_str()));
}

// One invocation of a binding's reply callback; every assertion treats an empty error as success.
struct Reply {
    BindingValue value;
    std::string error;
};

// How one call was answered: every reply in order (a correct binding answers at most once).
using Replies = std::shared_ptr<std::vector<Reply>>;

class ExtensionBindingsTest : public testing::Test {
protected:
    // Builds the processor with the shared bus and an editor factory, then records every published
    // script. It collects the bindings, attaches the simulated host and opens the editor. Each
    // test therefore starts with all services attached and a window open.
    ExtensionBindingsTest()
    {
        IntegrationAudioProcessor::Configuration configuration;
        configuration.eventBus = bus;
        configuration.editorFactory = [](IntegrationAudioProcessor& owner) -> juce::AudioProcessorEditor* { return new StandInEditor(owner); };
        processor = std::make_unique<IntegrationAudioProcessor>(std::move(configuration));
        // std::any_cast throws if a script payload is not a std::string; Keep leaves the
        // subscription in place for the whole test.
        bus->subscribe("javascript-eval-requested", [this](const std::any& payload) {
            events.push_back(std::any_cast<std::string>(payload));
            return ObserverStatus::Keep;
        });
        // names keeps the order makeExtensionBindings returned, which the first test checks; the
        // map gives lookup by name for call().
        for (auto& binding : makeExtensionBindings(*processor, manager, bus)) {
            names.emplace_back(binding.name);
            bindings.emplace(binding.name, std::move(binding.callback));
        }
        manager->setIHostApplication(context);
        openEditor();
    }
    // Detaching is what gives back the manager's references, so it must happen before allReleased
    // is checked. A test that already reset the manager skips it.
    ~ExtensionBindingsTest() override
    {
        closeEditor();
        if (manager)
            manager->setIHostApplication(nullptr);
        EXPECT_TRUE(context->allReleased()) << "every reference the plug-in took was given back";
        // Drops the reference the fixture took by creating the context with new; it must come
        // last, after the count check.
        context->release();
    }

    void openEditor() { processor->createEditorIfNeeded(); }
    // JUCE's editor destructor clears the processor's active editor, so a second call (test, then
    // destructor) deletes a null pointer and does nothing.
    void closeEditor() { delete processor->getActiveEditor(); }

    // Calls a binding as the web view does; its replies are also noted in events, in order with scripts.
    Replies call(const std::string& name, const BindingValue& arguments = BindingValue::array())
    {
        // Shared so the callback can append after call() has returned, when the host answers
        // later; the vector's size shows whether a binding answered zero, one or more times.
        auto replies = std::make_shared<std::vector<Reply>>();
        // bindings.at throws std::out_of_range for a name the bindings do not provide.
        bindings.at(name)(arguments, [this, replies, name](const BindingValue& value, const std::string& error) {
            replies->push_back({value, error});
            events.push_back("reply " + name);
        });
        return replies;
    }
    // Flags any count other than one but still returns a Reply. With no reply it returns a fixed
    // one whose error reads "(no reply)", so later comparisons fail readably instead of reading
    // past an empty vector.
    static const Reply& only(const Replies& replies)
    {
        EXPECT_EQ(replies->size(), 1u);
        static const Reply none {BindingValue(), "(no reply)"};
        return replies->empty() ? none : replies->front();
    }
    // rfind with position 0 is a prefix test, so reply markers are skipped and only published
    // scripts are searched for the substring; published("__") is true for any script containing
    // two underscores.
    bool published(const std::string& call) const
    {
        for (const auto& event : events)
            if (event.rfind("reply ", 0) != 0 && event.find(call) != std::string::npos)
                return true;
        return false;
    }

    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<ExtensionManager> manager = std::make_shared<ExtensionManager>(bus);
    std::unique_ptr<IntegrationAudioProcessor> processor;
    // Starts with the fixture's own reference, released in the destructor.
    SimulatedHostContext* context = new SimulatedHostContext;
    std::vector<std::string> names;
    std::map<std::string, BindingCallback> bindings;
    std::vector<std::string> events;  // published scripts and "reply <name>", as they happen
};

TEST_F(ExtensionBindingsTest, EightFunctionsInTheirOrder)
{
    EXPECT_EQ(names, (std::vector<std::string> {"__resolveTempFilePath__", "__registerStudioOneUrlCallback__", "__requestProjectKey__",
                                                "__requestAudioCaptureAvailable__", "__requestAudioCapture__", "__getDawVersion__",
                                                "__requestLatestAvailableVersion__", "__triggerVersionUpdate__"}));
}

TEST_F(ExtensionBindingsTest, WrongArgumentsAreRejectedBeforeAnythingElse)
{
    // Null, a number, an empty array, an array whose first item is a number, and a bare string
    // outside an array; each must get exactly one "Invalid arguments" reply.
    const BindingValue wrong[] = {BindingValue(), BindingValue(42), BindingValue::array(), BindingValue::array({42}), BindingValue("name.mp3")};
    for (const auto& arguments : wrong) {
        EXPECT_EQ(only(call("__resolveTempFilePath__", arguments)).error, "Invalid arguments") << arguments.dump();
        EXPECT_EQ(only(call("__registerStudioOneUrlCallback__", arguments)).error, "Invalid arguments") << arguments.dump();
    }
    // Rejection comes before the URL service is reached, so nothing was registered.
    EXPECT_TRUE(context->url->registrations.empty());
}

TEST_F(ExtensionBindingsTest, TempFilePathResolvesOnlyCapturesAndCreatesTheFolder)
{
    // The folder is removed first so that the call itself is what creates it.
    fs::remove_all(userTempFolder() / "captures");
    const auto missing = only(call("__resolveTempFilePath__", {"missing.mp3"}));
    // A file that does not exist resolves to an empty value with no error.
    EXPECT_EQ(missing.value, "");
    EXPECT_EQ(missing.error, "");
    EXPECT_TRUE(fs::is_directory(userTempFolder() / "captures"));

    const fs::path take = StudioOneAudioCapturer::capturesFolder() / "take.mp3";
    std::ofstream(take) << "mp3";
    std::ofstream(userTempFolder() / "outside.txt") << "not a capture";
    // Only the first argument is used; extra items are ignored.
    EXPECT_EQ(only(call("__resolveTempFilePath__", {"take.mp3", "ignored"})).value, take.string());
    // outside.txt exists, so the empty result for "../outside.txt" comes from the name being
    // refused, not from the file being absent.
    for (const char* name : {"../outside.txt", "/etc/passwd", "..", ".", ""})
        EXPECT_EQ(only(call("__resolveTempFilePath__", {name})).value, "") << name;
}

TEST_F(ExtensionBindingsTest, AfterTheManagerIsGoneEveryBindingButTempFilePathRejects)
{
    manager->setIHostApplication(nullptr);
    manager.reset();
    for (const auto& name : names) {
        if (name == "__resolveTempFilePath__")
            continue;
        // {"key"} passes the argument checks of the two validating bindings, so every binding
        // reports the destroyed-plugin error instead.
        EXPECT_EQ(only(call(name, {"key"})).error, "Native binding called after plugin was destroyed") << name;
    }
    EXPECT_EQ(only(call("__resolveTempFilePath__", {"missing.mp3"})).error, "");
    // Matches any script naming a page function, so no script at all was published.
    EXPECT_FALSE(published("__")) << "no page calls";
}

TEST_F(ExtensionBindingsTest, CaptureRepliesWithTheFileAndItsDurationOrTheCapturersError)
{
    const std::string mp3 = readFile(fs::path(KORVEX_AUDIO_FIXTURES) / "tones-44100-stereo.mp3");
    ASSERT_FALSE(mp3.empty());
    auto& mixdown = *context->mixdown;

    const auto decodable = call("__requestAudioCapture__");
    const auto undecodable = call("__requestAudioCapture__");
    EXPECT_TRUE(decodable->empty() && undecodable->empty()) << "the replies wait for the host";
    // Completed in reverse order, with non-audio bytes for the second request and the fixture for
    // the first; each reply must still belong to its own request.
    mixdown.complete(1, true, Steinberg::kResultOk, "not audio");
    mixdown.complete(0, true, Steinberg::kResultOk, mp3);
    const fs::path first = fromHost(mixdown.requests[0].path);
    // 1000.0 is the duration CaptureResultTest expects for the same fixture.
    EXPECT_EQ(only(decodable).value, BindingValue::parse(R"({"fileName": ")" + first.filename().string() + R"(", "durationMs": 1000.0})"));
    // An undecodable file still succeeds, with only fileName and no durationMs member.
    EXPECT_EQ(only(undecodable).value, (BindingValue {{"fileName", fromHost(mixdown.requests[1].path).filename().string()}}));
    EXPECT_EQ(only(undecodable).error, "");

    const auto withoutFile = call("__requestAudioCapture__");
    // The host reports the third request as failed without a file.
    mixdown.complete(2, false);
    EXPECT_EQ(only(withoutFile).error, "Mixdown failed");

    // The host refuses the request outright; the error comes back inside the call, before any
    // completion.
    mixdown.requestResult = Steinberg::kResultFalse;
    EXPECT_EQ(only(call("__requestAudioCapture__")).error, "Mixdown failed");
    // Unavailable mixdown gives a different error from a failed one.
    mixdown.available = false;
    EXPECT_EQ(only(call("__requestAudioCapture__")).error, "Can't perform user audio mixdown with Studio One");
}

TEST_F(ExtensionBindingsTest, RepliesThatArriveAfterTheWindowClosedAreDropped)
{
    const auto capture = call("__requestAudioCapture__");
    const auto failing = call("__requestAudioCapture__");
    const auto latest = call("__requestLatestAvailableVersion__");
    closeEditor();
    // Completions and the update result arrive after the window closed; none of the three reply.
    context->mixdown->complete(0, true);
    context->mixdown->complete(1, false);
    context->update->lastObserver->onUpdateCheckComplete(nullptr, nullptr, "1.2.0", Steinberg::kResultOk);
    EXPECT_TRUE(capture->empty());
    EXPECT_TRUE(failing->empty());
    EXPECT_TRUE(latest->empty());
    // Dropped requests are also removed from the capturer, so they do not pile up.
    EXPECT_EQ(manager->getAudioCapturer().pendingCount(), 0u);

    // A refused check answers inside the call; still nobody is waiting.
    context->update->checkResult = Steinberg::kResultFalse;
    EXPECT_TRUE(call("__requestLatestAvailableVersion__")->empty());
}

TEST_F(ExtensionBindingsTest, FailuresNobodyWaitsForAreLoggedAsWarnings)
{
    // Marks the log's current end; appended() returns only what is written after this point.
    const test::LogTail log;
    call("__requestAudioCapture__");
    closeEditor();
    context->mixdown->complete(0, false);
    context->update->checkResult = Steinberg::kResultOk;
    call("__requestLatestAvailableVersion__");
    // A non-OK result with no window open; the warning quotes the raw result value.
    context->update->lastObserver->onUpdateCheckComplete(nullptr, nullptr, nullptr, 3);
    // Request 0 was already completed above, so this second completion matches nothing pending;
    // only the message's prefix before the path is checked.
    context->mixdown->complete(0, true);  // a second notice for the same file

    // Only this test's lines: earlier tests of the process log the same kinds of failure.
    const std::string lines = log.appended();
    for (const char* line : {"[warning] Audio capture failed after the plug-in window was closed: Mixdown failed",
                             "[warning] The host's update check failed with result 3",
                             "[warning] Ignoring a mixdown notice for a file that was not requested: "})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
}

// The window is open, so the message thread is the host's own; the host answers on another of its
// threads, which replies there once the message thread lets it have the lock.
TEST_F(ExtensionBindingsTest, CaptureCompletedOnAnotherHostThreadRepliesThereUnderTheLock)
{
    const auto capture = call("__requestAudioCapture__");
    // Completes the capture from a thread other than the message thread.
    std::thread hostThread([this] { context->mixdown->complete(0, true); });
    // Pumps the message loop until the reply lands, returning false if it never does.
    const bool replied = test::runMessagesUntil([&] { return !capture->empty(); });
    // Joined before the assert, so a failure never destroys a joinable std::thread, which would
    // call std::terminate.
    hostThread.join();
    ASSERT_TRUE(replied);
    EXPECT_EQ(only(capture).error, "");
}

TEST_F(ExtensionBindingsTest, AvailabilityAndProjectKeyReachThePageBeforeTheReply)
{
    // Availability is answered with a null value; the true or false reaches the page as a script
    // published before the reply.
    EXPECT_EQ(only(call("__requestAudioCaptureAvailable__")).value, BindingValue());
    context->mixdown->available = false;
    call("__requestAudioCaptureAvailable__");

    // Nothing to send before the host reported a key; then the last one, again on every request.
    call("__requestProjectKey__");
    host::MusicalEvent key;
    key.type = host::keySignatureEventType;
    key.firstKeyValue = 7;
    key.secondKeyValue = 1;
    // changeDocument makes the host notify the manager, which reads nextEvents and publishes the
    // key at once.
    context->musical->nextEvents = {key};
    context->musical->changeDocument();
    call("__requestProjectKey__");

    // Expected order: true script, reply, false script, reply, bare reply for the keyless request,
    // the host's key notice, the second request's key script, reply.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_NE(events[0].find("__receiveAudioCaptureAvailable__(true)"), std::string::npos);
    EXPECT_EQ(events[1], "reply __requestAudioCaptureAvailable__");
    EXPECT_NE(events[2].find("__receiveAudioCaptureAvailable__(false)"), std::string::npos);
    EXPECT_EQ(events[3], "reply __requestAudioCaptureAvailable__");
    EXPECT_EQ(events[4], "reply __requestProjectKey__");
    EXPECT_NE(events[5].find("__receiveProjectKey__(7, 1)"), std::string::npos) << "the host's notice";
    EXPECT_NE(events[6].find("__receiveProjectKey__(7, 1)"), std::string::npos) << "the request";
    EXPECT_EQ(events[7], "reply __requestProjectKey__");
}

TEST_F(ExtensionBindingsTest, UrlCallbackOpensTheWindowTellsThePageAndTheUrlIsReturnedOnTheNextRegistration)
{
    // The key holds a backtick, the sequence "${" and a backslash, all of which act inside a
    // JavaScript template literal.
    const std::string key = "a`${alert(1)}\\";
    const auto first = only(call("__registerStudioOneUrlCallback__", {key}));
    EXPECT_EQ(first.value, "");
    ASSERT_EQ(context->url->registrations.size(), 1u);
    EXPECT_EQ(context->url->registrations[0].key, key);
    EXPECT_EQ(context->url->registrations[0].scheme, "korvex");

    const std::u16string url = u"korvex://callback/" + toUtf16(key);
    auto* handler = context->url->registrations[0].handler;
    // Both handler entry points are called; together they give a single open request for the
    // editor and one published call.
    handler->onUrlReceived(reinterpret_cast<const host::TChar*>(url.c_str()));
    handler->onUrlCallback(reinterpret_cast<const host::TChar*>(url.c_str()));
    EXPECT_EQ(context->componentHandler->openRequests, std::vector<std::string> {"editor"});
    // In the published literal each backtick, "$" and backslash of the key is preceded by a
    // backslash.
    EXPECT_TRUE(published("__handleStudioOneUrlCallback__(`a\\`\\${alert(1)}\\\\`)")) << events.back();

    // Known now: the stored URL at once, and nothing registered again.
    EXPECT_EQ(only(call("__registerStudioOneUrlCallback__", {key})).value, toUtf8(reinterpret_cast<const host::TChar*>(url.c_str())));
    EXPECT_EQ(context->url->registrations.size(), 1u);
}

TEST_F(ExtensionBindingsTest, VersionsFromTheUpdateService)
{
    // The host version reported by the simulated update service.
    EXPECT_EQ(only(call("__getDawVersion__")).value, "6.5.2.97444");

    const auto earlier = call("__requestLatestAvailableVersion__");
    const auto later = call("__requestLatestAvailableVersion__");
    // The first request was superseded by the second; a non-OK result answers neither.
    context->update->lastObserver->onUpdateCheckComplete(nullptr, nullptr, "1.2.0", Steinberg::kResultFalse);
    EXPECT_TRUE(later->empty()) << "a failed check answers nothing";
    context->update->lastObserver->onUpdateCheckComplete(nullptr, nullptr, "1.2.0", Steinberg::kResultOk);
    EXPECT_TRUE(earlier->empty()) << "the second request replaced the first";
    EXPECT_EQ(only(later).value, "1.2.0");

    context->update->checkResult = Steinberg::kResultFalse;
    EXPECT_EQ(only(call("__requestLatestAvailableVersion__")).value, "1.1.1") << "a refused check means nothing newer";
}

TEST_F(ExtensionBindingsTest, TriggerVersionUpdateResolvesFirstAndReportsARefusalToThePage)
{
    // A successful install leaves the reply as the only event and records the package id with the
    // update service.
    call("__triggerVersionUpdate__");
    EXPECT_EQ(events, std::vector<std::string> {"reply __triggerVersionUpdate__"});
    EXPECT_EQ(context->update->installedPackages, std::vector<std::string> {"com.korvex.studio-one-integration.win"});

    context->update->installResult = Steinberg::kResultFalse;
    // A refused install still replies without an error first, then publishes the error call, which
    // the next asserts check in that order.
    EXPECT_EQ(only(call("__triggerVersionUpdate__")).error, "");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "reply __triggerVersionUpdate__");
    EXPECT_NE(events[2].find("globalThis.__handleVersionUpdateError__();"), std::string::npos) << events[2];
}

TEST_F(ExtensionBindingsTest, WithoutAHostContextTheServicesAreMissing)
{
    // With the context detached, each service behaves as absent: empty version, no reply for the
    // latest version, capture error, update error script, empty URL, availability false.
    manager->setIHostApplication(nullptr);
    EXPECT_EQ(only(call("__getDawVersion__")).value, "");
    EXPECT_TRUE(call("__requestLatestAvailableVersion__")->empty()) << "dropped: the page's promise stays pending";
    EXPECT_EQ(only(call("__requestAudioCapture__")).error, "Can't perform user audio mixdown with Studio One");
    call("__triggerVersionUpdate__");
    EXPECT_TRUE(published("__handleVersionUpdateError__"));
    EXPECT_EQ(only(call("__registerStudioOneUrlCallback__", {"k"})).value, "");
    call("__requestProjectKey__");
    call("__requestAudioCaptureAvailable__");
    EXPECT_TRUE(published("__receiveAudioCaptureAvailable__(false)"));

    // The key registered meanwhile reaches the next context's service.
    manager->setIHostApplication(context);
    ASSERT_EQ(context->url->registrations.size(), 1u);
    EXPECT_EQ(context->url->registrations[0].key, "k");
}

TEST(ExtensionBindingsObserver, APayloadOtherThanAWebViewIsABadCast)
{
    auto bus = std::make_shared<EventBus>();
    // A processor built from a Configuration with only the bus set.
    IntegrationAudioProcessor processor {IntegrationAudioProcessor::Configuration {bus, {}, {}}};
    const auto observer = makeWebViewObserver(processor, {}, bus);
    // The observer any_casts its payload to a web view, so any other payload type throws
    // std::bad_any_cast.
    EXPECT_THROW(observer(std::any(42)), std::bad_any_cast);
}

}  // namespace
}  // namespace korvex
