/*
 * Tests the three objects that listen to host services: the musical event listener, which
 * publishes project-key scripts on the event bus; the URL callback handler, which matches incoming
 * URLs against registered keys; and the package updater, which asks the host for the latest
 * version and installs updates. Each fixture creates a simulated service holding the test's own
 * reference and hands the plug-in a second one through shareWithPlugin. Each fixture's destructor
 * detaches the object, checks the count is back to 1, then releases and so deletes the service.
 */
#include "LogTail.h"
#include "MessageLoop.h"
#include "SimulatedHost.h"

#include <studioone/StudioOneMusicalEventListener.h>
#include <studioone/StudioOnePackageUpdater.h>
#include <studioone/StudioOneUrlCallbackHandler.h>

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

using namespace test;

// Gives the plug-in a reference of its own: addRef runs first, then owned() adopts that reference
// without adding another. For example, a fresh service at 1 goes to 2 here, and returns to 1 once
// the plug-in drops the IPtr on attach({}).
template <typename I, typename S>
Steinberg::IPtr<I> shareWithPlugin(S* service)
{
    service->addRef();
    return Steinberg::owned(static_cast<I*>(service));
}

class MusicalEventListenerTest : public testing::Test {
protected:
    // Subscribes before attaching so every script published from the attach onward is collected.
    // The body runs after all members are initialized, so service already exists here even though
    // it is declared after listener.
    MusicalEventListenerTest()
    {
        bus->subscribe("javascript-eval-requested", [this](const std::any& payload) {
            scripts.push_back(std::any_cast<std::string>(payload));
            return ObserverStatus::Keep;
        });
        listener.attach(shareWithPlugin<host::IMusicalDocumentService>(service));
    }
    ~MusicalEventListenerTest() override
    {
        // Detaches first so the plug-in drops its reference. Only then can the count be checked
        // and the test's own reference released, which deletes the service.
        listener.attach({});
        EXPECT_EQ(service->count(), 1u);
        service->release();
    }
    // True only when the most recent script contains the call text; earlier scripts are not
    // searched.
    bool lastScriptCalls(const std::string& call) const { return !scripts.empty() && scripts.back().find(call) != std::string::npos; }

    // Declared before listener, which is built from it, because members are initialized in
    // declaration order.
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    StudioOneMusicalEventListener listener {bus};
    SimulatedMusicalService* service = new SimulatedMusicalService;
    std::vector<std::string> scripts;
};

TEST_F(MusicalEventListenerTest, NothingIsSentBeforeTheHostReportsAKey)
{
    listener.sendKey();
    // An empty event list carries no key signature, so the document change has nothing to publish
    // either.
    service->nextEvents = {};
    service->changeDocument();
    EXPECT_TRUE(scripts.empty());
}

TEST_F(MusicalEventListenerTest, LastKeySignatureWinsAndAnEmptyListResendsIt)
{
    host::MusicalEvent other;
    // An event of any other type is skipped even though it carries key values.
    other.type = 0x54656D70;  // not a key signature
    other.firstKeyValue = 99;
    // Of two key signatures in one list, only the later one, (200, -7), is published, in a single
    // script.
    service->nextEvents = {keySignature(3, -2), keySignature(200, -7), other};
    service->changeDocument();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_TRUE(lastScriptCalls("__receiveProjectKey__(200, -7)")) << scripts.back();
    // The listener asks the service only for key-signature events.
    EXPECT_EQ(service->requestedTypes, std::vector<host::int32> {host::keySignatureEventType});
    // handedOut keeps the service's own reference, so a count of 1 means the plug-in released the
    // one getEvents gave it.
    EXPECT_EQ(service->handedOut.back()->count(), 1u) << "the plug-in released the list";

    // Once a key is known, a document change with an empty list republishes that key instead of
    // staying silent.
    service->nextEvents = {};
    service->changeDocument();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(lastScriptCalls("__receiveProjectKey__(200, -7)"));
}

TEST_F(MusicalEventListenerTest, KeyValuesSevenAndOneReachThePage)
{
    service->nextEvents = {keySignature(7, 1)};
    service->changeDocument();
    // sendKey republishes the stored key, so there are two scripts carrying the same values.
    listener.sendKey();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(lastScriptCalls("__receiveProjectKey__(7, 1)")) << scripts.back();
}

class UrlCallbackHandlerTest : public testing::Test {
protected:
    // Tests that never attach the service leave its count at 1, so the same check holds for them.
    ~UrlCallbackHandlerTest() override
    {
        handler.attach({});
        EXPECT_EQ(service->count(), 1u);
        service->release();
    }
    // Feeds a URL to the host-facing handler the way the host would: true goes through
    // onUrlCallback and false through onUrlReceived. Either call must return kResultOk, whether or
    // not the URL matches a key.
    void deliver(const std::u16string& url, bool callback)
    {
        const auto* text = reinterpret_cast<const host::TChar*>(url.c_str());
        EXPECT_EQ(callback ? handler.hostHandler()->onUrlCallback(text) : handler.hostHandler()->onUrlReceived(text), Steinberg::kResultOk);
    }

    StudioOneUrlCallbackHandler handler;
    SimulatedUrlService* service = new SimulatedUrlService;
    std::vector<std::string> called;
};

TEST_F(UrlCallbackHandlerTest, FirstKeyInByteOrderThatTheUrlEndsWithWins)
{
    handler.registerCallback([this] { called.push_back("ba"); }, "ba");
    handler.registerCallback([this] { called.push_back("a"); }, "a");
    // Across the two deliveries of one URL, the URL is stored under "a" only and a single callback
    // runs.
    deliver(u"x://ba", false);
    deliver(u"x://ba", true);
    EXPECT_EQ(handler.lookUp("a"), "x://ba");
    EXPECT_EQ(handler.lookUp("ba"), std::nullopt);
    EXPECT_EQ(called, std::vector<std::string> {"a"});

    deliver(u"x://BA", true);
    deliver(u"x://b", false);
    EXPECT_EQ(called.size(), 1u) << "matching is exact, letter case included; unmatched URLs are ignored";
}

TEST_F(UrlCallbackHandlerTest, KeysRegisteredEarlierReachEveryNewServiceInKeyOrder)
{
    // Registered before any service exists, and out of key order.
    handler.registerCallback([] {}, "zeta");
    handler.registerCallback([] {}, "alpha");
    // On attach, each stored key is registered with the new service, sorted by key, together with
    // the handler's host-facing object and the fixed scheme.
    handler.attach(shareWithPlugin<host::IUrlCallbackService>(service));
    ASSERT_EQ(service->registrations.size(), 2u);
    EXPECT_EQ(service->registrations[0].key, "alpha");
    EXPECT_EQ(service->registrations[1].key, "zeta");
    EXPECT_EQ(service->registrations[0].scheme, "korvex");
    EXPECT_EQ(service->registrations[0].handler, handler.hostHandler());

    // A key registered again keeps its entry and URL, and is registered with the service again.
    handler.registerCallback([this] { called.push_back("second"); }, "alpha");
    // This URL ends with "alpha", so it reaches that key's callback. The original empty callback
    // is the one that runs, which leaves called empty.
    deliver(u"korvex://open/alpha", true);
    EXPECT_TRUE(called.empty()) << "the first callback for a key stays";
    // Two registrations come from the attach and one from the repeated key.
    EXPECT_EQ(service->registrations.size(), 3u);
}

TEST_F(UrlCallbackHandlerTest, NonAsciiUrlIsStoredAsUtf8)
{
    handler.registerCallback([] {}, "k");
    // The host text is converted to UTF-8 before it is stored, and the URL still ends with the
    // key.
    deliver(u"korvex://J\u00FCrgen/\u65E5k", false);
    EXPECT_EQ(handler.lookUp("k"), "korvex://J\xC3\xBCrgen/\xE6\x97\xA5k");
}

TEST_F(UrlCallbackHandlerTest, ARefusedRegistrationIsLoggedWithItsResultButNeverTheKey)
{
    // Constructed first so that appended() returns only the lines this test writes.
    const LogTail log;
    // Every registration with this service now returns kResultFalse.
    service->registerResult = Steinberg::kResultFalse;
    handler.attach(shareWithPlugin<host::IUrlCallbackService>(service));
    // A key of the kind a sign-in uses: a one-time state that must not reach a file.
    const std::string key = "auth/state-6f1c2e9a0b7d";
    handler.registerCallback([] {}, key);
    // The refused key is still offered to the service exactly once; the refusal is only logged.
    ASSERT_EQ(service->registrations.size(), 1u);

    const std::string lines = log.appended();
    EXPECT_NE(lines.find("[warning] The host refused to register a URL callback with result " + std::to_string(Steinberg::kResultFalse)),
              std::string::npos)
        << lines;
    // Searching for the key's random tail catches the key wherever it appears in the new lines,
    // with or without its prefix.
    EXPECT_EQ(lines.find("6f1c2e9a0b7d"), std::string::npos) << lines;
}

class PackageUpdaterTest : public testing::Test {
protected:
    // The first test here never attaches, so its service count never leaves 1.
    ~PackageUpdaterTest() override
    {
        updater.attach({});
        EXPECT_EQ(service->count(), 1u);
        service->release();
    }

    StudioOnePackageUpdater updater;
    SimulatedUpdateService* service = new SimulatedUpdateService;
    std::vector<std::string> answers;
};

TEST_F(PackageUpdaterTest, WithoutAServiceNothingIsAskedOrAnswered)
{
    // Without a service, the host version is empty and both calls report failure without calling
    // back.
    EXPECT_EQ(updater.hostVersion(), "");
    EXPECT_FALSE(updater.requestLatestVersion([this](std::string_view v) { answers.emplace_back(v); }));
    EXPECT_FALSE(updater.installUpdate());
    EXPECT_TRUE(answers.empty());
}

TEST_F(PackageUpdaterTest, OnlyTheSecondOfTwoPendingRequestsIsAnswered)
{
    updater.attach(shareWithPlugin<host::IUpdateCheckService>(service));
    // Each request is forwarded to the service with the same package id, and the service keeps
    // only the latest observer.
    EXPECT_TRUE(updater.requestLatestVersion([this](std::string_view v) { answers.push_back("first " + std::string(v)); }));
    EXPECT_TRUE(updater.requestLatestVersion([this](std::string_view v) { answers.push_back("second " + std::string(v)); }));
    EXPECT_EQ(service->checkedPackages, (std::vector<std::string>(2, "com.korvex.studio-one-integration.win")));
    // The notice carrying kResultFalse answers nothing. The kResultOk notice answers only the
    // later callback, passing the third argument as the version.
    service->lastObserver->onUpdateCheckComplete("com.korvex.studio-one-integration.win", "1.1.1", "1.2.0", Steinberg::kResultFalse);
    service->lastObserver->onUpdateCheckComplete("com.korvex.studio-one-integration.win", "1.1.1", "1.2.0", Steinberg::kResultOk);
    EXPECT_EQ(answers, std::vector<std::string> {"second 1.2.0"});
}

TEST_F(PackageUpdaterTest, RefusedCheckAnswersOurOwnVersionAndRefusedInstallFails)
{
    updater.attach(shareWithPlugin<host::IUpdateCheckService>(service));
    EXPECT_EQ(updater.hostVersion(), "6.5.2.97444");
    // A refused check makes requestLatestVersion return false and answer at once with "1.1.1" in
    // this setup.
    service->checkResult = Steinberg::kResultFalse;
    EXPECT_FALSE(updater.requestLatestVersion([this](std::string_view v) { answers.emplace_back(v); }));
    EXPECT_EQ(answers, std::vector<std::string> {"1.1.1"});
    // installUpdate returns true only while the service returns kResultOk, and the package id
    // reaches the service either way.
    EXPECT_TRUE(updater.installUpdate());
    service->installResult = Steinberg::kResultFalse;
    EXPECT_FALSE(updater.installUpdate());
    EXPECT_EQ(service->installedPackages.back(), "com.korvex.studio-one-integration.win");
}

TEST_F(PackageUpdaterTest, NoticeBeforeAnyRequestIsIgnored)
{
    updater.attach(shareWithPlugin<host::IUpdateCheckService>(service));
    // A completion sent to the updater's own observer before any request has no callback to answer
    // and is dropped; null arguments are accepted.
    updater.updateObserver()->onUpdateCheckComplete(nullptr, nullptr, "9.9.9", Steinberg::kResultOk);
    updater.requestLatestVersion([this](std::string_view v) { answers.emplace_back(v); });
    EXPECT_TRUE(answers.empty());
    // The observer the service was handed answers the request made after the stray notice.
    service->lastObserver->onUpdateCheckComplete(nullptr, nullptr, "1.3.0", Steinberg::kResultOk);
    EXPECT_EQ(answers, std::vector<std::string> {"1.3.0"});
}

}  // namespace
}  // namespace korvex
