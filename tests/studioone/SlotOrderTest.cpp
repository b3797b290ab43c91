// The host's interfaces slot by slot, as a host built elsewhere calls them and implements them: tables
// of functions laid out by hand from the interfaces' published slot order (after queryInterface, addRef
// and release), not through our declarations. A slot swapped in our header makes the plug-in call, or
// answer, the wrong function here.

#include "common/VtableSlots.h"

#include <studioone/HostText.h>
#include <studioone/StudioOneAudioCapturer.h>
#include <studioone/StudioOneMusicalEventListener.h>
#include <studioone/StudioOnePackageUpdater.h>
#include <studioone/StudioOneUrlCallbackHandler.h>

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

using Steinberg::int32;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint32;

// What a hand-laid service saw: the slots called, in order, and the callback objects it was handed.
struct Calls {
    // Each hand-laid slot appends its own name, so a slot reached through the wrong index shows up
    // here as a wrong or extra entry.
    std::vector<std::string> names;
    // Holds the last receiver, observer or handler pointer the plug-in passed in. Each slot that
    // takes one overwrites it, so a test checks it straight after the call that should have set
    // it.
    const void* handedOver = nullptr;
    // The test answers with this same path, which is how the capturer matches the notice to its
    // pending capture.
    std::u16string path;  // of the last mixdown requested
};
using Service = HandLaid<Calls>;

// FUnknown's three slots; the services live on the test's stack, so the counts are not kept.
tresult queryNothing(Service*, const Steinberg::TUID, void** object)
{
    *object = nullptr;
    // Setting the out-pointer to null and returning kNoInterface means no other interface can be
    // reached through these hand-laid services.
    return Steinberg::kNoInterface;
}
// These counts are fixed, so the caller is never told that a count reached zero.
uint32 addRef(Service*) { return 2; }
uint32 release(Service*) { return 1; }

// Hands the plug-in the hand-laid table typed as Interface. From then on the plug-in's virtual
// calls land in the lambdas, in slot order.
template <typename Interface>
Steinberg::IPtr<Interface> shareWithPlugin(Service& service)
{
    return Steinberg::shared(service.as<Interface>());
}

// Pins the call order on the service: registering the selection observer comes first, each capture
// is preceded by an availability query, a selection change triggers another availability query,
// and detaching removes the observer last. The expected list at the end records exactly that
// sequence.
TEST(SlotOrder, MixdownServiceAndTheCapturersCallbacks)
{
    // After the three FUnknown slots come isMixdownAvailable, requestMixdown, addSelectionObserver
    // and removeSelectionObserver, in slots 3 to 6. The unary plus turns each captureless lambda
    // into a plain function pointer for slot().
    static const AnySlot table[] = {
        slot(&queryNothing), slot(&addRef), slot(&release),
        slot(+[](Service* self, Steinberg::Vst::IAttributeList*) -> Steinberg::TBool {
            self->state.names.push_back("isMixdownAvailable");
            // Answering true makes the selection notice report availability as true, and lets the
            // capture request go through.
            return true;
        }),
        slot(+[](Service* self, const host::TChar* path, Steinberg::Vst::IAttributeList*, const void* receiver) -> tresult {
            self->state.names.push_back("requestMixdown");
            self->state.path = path;
            self->state.handedOver = receiver;
            // Returning kResultOk leaves the capture pending until the receiver's slot 4 is
            // called.
            return kResultOk;
        }),
        slot(+[](Service* self, const void* observer) -> tresult {
            self->state.names.push_back("addSelectionObserver");
            self->state.handedOver = observer;
            return kResultOk;
        }),
        slot(+[](Service* self, const void*) -> tresult {
            self->state.names.push_back("removeSelectionObserver");
            return kResultOk;
        }),
    };
    Service service {table, {}};
    std::vector<bool> availability;
    std::optional<std::string> error;
    // Records every availability the capturer reports.
    StudioOneAudioCapturer capturer([&](bool available) { availability.push_back(available); });

    capturer.attach(shareWithPlugin<host::IAudioMixdownService>(service));
    EXPECT_EQ(service.state.handedOver, capturer.selectionObserver());
    capturer.requestCapture([&](const std::string&, const std::string& failure) { error = failure; });
    EXPECT_EQ(service.state.handedOver, capturer.mixdownReceiver());

    // IHostSelectionObserver: onSelectionChanged is slot 3.
    callSlot<void>(capturer.selectionObserver(), 3, static_cast<const void*>(nullptr));
    EXPECT_EQ(availability, std::vector<bool> {true});
    // IAudioMixdownReceiver: slot 3 is left empty, onMixdownComplete(path, result) is slot 4.
    callSlot<void>(capturer.mixdownReceiver(), 3);
    EXPECT_FALSE(error.has_value());
    // The recorded path together with kResultFalse matches the pending capture and fails it. The
    // pending count therefore drops to zero and the completion receives failedError.
    callSlot<void>(capturer.mixdownReceiver(), 4, service.state.path.c_str(), tresult {Steinberg::kResultFalse});
    EXPECT_EQ(capturer.pendingCount(), 0u) << "the notice reached the capturer";
    EXPECT_EQ(error, StudioOneAudioCapturer::failedError);

    // Attaching an empty pointer detaches, which produces the final removeSelectionObserver.
    capturer.attach({});
    EXPECT_EQ(service.state.names, (std::vector<std::string> {"addSelectionObserver", "isMixdownAvailable", "requestMixdown",
                                                              "isMixdownAvailable", "removeSelectionObserver"}));
}

// The slots are getHostVersion (3), checkForUpdate (4), an unused slot (5) and installUpdate (6).
// The expected list contains no "third slot", so an off-by-one in the header would add it or
// misroute installUpdate.
TEST(SlotOrder, UpdateServiceAndTheUpdatersObserver)
{
    static const AnySlot table[] = {
        slot(&queryNothing), slot(&addRef), slot(&release),
        slot(+[](Service* self) -> const char* {
            self->state.names.push_back("getHostVersion");
            // hostVersion() is expected to return this string unchanged.
            return "7.1.0";
        }),
        slot(+[](Service* self, const char*, const void* observer) -> tresult {
            self->state.names.push_back("checkForUpdate");
            self->state.handedOver = observer;
            return kResultOk;
        }),
        slot(+[](Service* self) -> tresult {
            self->state.names.push_back("third slot");
            return kResultOk;
        }),
        slot(+[](Service* self, const char* packageId) -> tresult {
            self->state.names.push_back(std::string("installUpdate ") + packageId);
            return kResultOk;
        }),
    };
    Service service {table, {}};
    std::vector<std::string> answers;
    StudioOnePackageUpdater updater;
    updater.attach(shareWithPlugin<host::IUpdateCheckService>(service));

    EXPECT_EQ(updater.hostVersion(), "7.1.0");
    // Requesting the latest version hands the updater's observer to checkForUpdate and returns
    // true because the service answered kResultOk.
    EXPECT_TRUE(updater.requestLatestVersion([&](std::string_view version) { answers.emplace_back(version); }));
    EXPECT_EQ(service.state.handedOver, updater.updateObserver());
    // IUpdateCheckObserver: onUpdateCheckComplete(packageId, currentVersion, latestVersion, result) is slot 3.
    callSlot<void>(updater.updateObserver(), 3, "package", "1.1.1", "1.4.0", int32 {kResultOk});
    EXPECT_EQ(answers, std::vector<std::string> {"1.4.0"});
    // installUpdate reaches slot 6 with the package id, which the slot records after its name.
    EXPECT_TRUE(updater.installUpdate());

    // Detaching makes no call on this service, so the list keeps only three entries.
    updater.attach({});
    EXPECT_EQ(service.state.names, (std::vector<std::string> {"getHostVersion", "checkForUpdate",
                                                              "installUpdate com.korvex.studio-one-integration.win"}));
}

// registerUrlCallback (slot 3) receives the handler, scheme and key, and unregisterUrlCallbacks is
// slot 4.
TEST(SlotOrder, UrlServiceAndTheUrlHandler)
{
    static const AnySlot table[] = {
        slot(&queryNothing), slot(&addRef), slot(&release),
        slot(+[](Service* self, const void* handler, const host::TChar* scheme, const host::TChar* key) -> tresult {
            // Scheme and key arrive as host UTF-16 text and are converted so they can be compared
            // with "korvex" and "key".
            self->state.names.push_back("registerUrlCallback " + toUtf8(scheme) + " " + toUtf8(key));
            self->state.handedOver = handler;
            return kResultOk;
        }),
        slot(+[](Service* self, const void*) -> tresult {
            self->state.names.push_back("unregisterUrlCallbacks");
            return kResultOk;
        }),
    };
    Service service {table, {}};
    int followed = 0;
    StudioOneUrlCallbackHandler handler;
    handler.attach(shareWithPlugin<host::IUrlCallbackService>(service));
    handler.registerCallback([&] { ++followed; }, "key");
    EXPECT_EQ(service.state.handedOver, handler.hostHandler());

    // IUrlCallbackHandler: onUrlReceived is slot 3, onUrlCallback slot 4.
    const std::u16string url = u"korvex://open/key";
    // onUrlReceived stores the URL under its key without running the callback, so followed stays
    // at 0. onUrlCallback, in slot 4, is the one that runs it.
    EXPECT_EQ(callSlot<tresult>(handler.hostHandler(), 3, url.c_str()), kResultOk);
    EXPECT_EQ(handler.lookUp("key"), "korvex://open/key");
    EXPECT_EQ(followed, 0);
    EXPECT_EQ(callSlot<tresult>(handler.hostHandler(), 4, url.c_str()), kResultOk);
    EXPECT_EQ(followed, 1);

    handler.attach({});
    EXPECT_EQ(service.state.names, (std::vector<std::string> {"registerUrlCallback korvex key", "unregisterUrlCallbacks"}));
}

// getEvents on the document service returns the hand-laid event list. The listener reads one
// key-signature event from it and publishes a script on the bus.
TEST(SlotOrder, MusicalDocumentServiceItsEventListAndTheListener)
{
    // IMusicalEventList: getEventCount is slot 3, getEvent(event, index) slot 4.
    static const AnySlot listTable[] = {
        slot(&queryNothing), slot(&addRef), slot(&release),
        slot(+[](Service* self) -> int32 {
            self->state.names.push_back("getEventCount");
            return 1;
        }),
        slot(+[](Service* self, host::MusicalEvent* event, int32 index) -> tresult {
            // Clearing the whole event first makes every field other than the three set below
            // zero.
            self->state.names.push_back("getEvent " + std::to_string(index));
            *event = {};
            event->type = host::keySignatureEventType;
            event->firstKeyValue = 7;
            // The values 7 and 1 reappear in the published script as __receiveProjectKey__(7, 1).
            event->secondKeyValue = 1;
            return kResultOk;
        }),
    };
    // The list is static because the captureless lambdas in the static table can only reach it
    // that way.
    static Service list {listTable, {}};
    // Resetting here keeps the call list from growing across repeated runs of this test.
    list.state = {};
    static const AnySlot table[] = {
        slot(&queryNothing), slot(&addRef), slot(&release),
        slot(+[](Service* self, int32 type) -> void* {
            self->state.names.push_back("getEvents " + std::to_string(type));
            // The listener receives this untyped pointer and calls through it as an
            // IMusicalEventList.
            return &list;
        }),
        slot(+[](Service* self, const void* observer) -> tresult {
            self->state.names.push_back("addObserver");
            self->state.handedOver = observer;
            return kResultOk;
        }),
        slot(+[](Service* self, const void*) -> tresult {
            self->state.names.push_back("removeObserver");
            return kResultOk;
        }),
    };
    Service service {table, {}};
    auto bus = std::make_shared<EventBus>();
    std::vector<std::string> scripts;
    // Collects every script payload the listener publishes on this topic. Returning Keep leaves
    // the subscription in place.
    bus->subscribe("javascript-eval-requested", [&](const std::any& payload) {
        scripts.push_back(std::any_cast<std::string>(payload));
        return ObserverStatus::Keep;
    });
    StudioOneMusicalEventListener listener(bus);
    listener.attach(shareWithPlugin<host::IMusicalDocumentService>(service));
    // Converting to the observer base gives the exact pointer the listener handed to addObserver.
    const host::IMusicalDocumentObserver* observer = &listener;
    EXPECT_EQ(service.state.handedOver, observer);

    // IMusicalDocumentObserver is no FUnknown: onDocumentChanged is its first slot.
    callSlot<void>(observer, 0, static_cast<const void*>(nullptr), int32 {0});
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("__receiveProjectKey__(7, 1)"), std::string::npos) << scripts[0];

    listener.attach({});
    // The listener asks for events of this type, exactly as it is written here.
    EXPECT_EQ(service.state.names, (std::vector<std::string> {"addObserver", "getEvents 1263757671", "removeObserver"}));
    // The listener reads the count twice and, since the count is 1, fetches only index 0.
    EXPECT_EQ(list.state.names, (std::vector<std::string> {"getEventCount", "getEvent 0", "getEventCount"}));
}

}  // namespace
}  // namespace korvex::test
