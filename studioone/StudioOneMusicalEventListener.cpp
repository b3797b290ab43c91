/*
 * Keeps one host document service observing this listener and, on each document change, reads the
 * host's key-signature events and publishes the last one to the page through the event bus. attach
 * swaps services under the message-manager lock, so this is removed from the old service before
 * the new one gets it. onDocumentChanged reads and then sends, so sendKey always publishes what
 * readKeySignatures last stored.
 */
#include "StudioOneMusicalEventListener.h"

#include <webui/PageCall.h>

#include <string>

namespace korvex {

StudioOneMusicalEventListener::StudioOneMusicalEventListener(std::shared_ptr<EventBus> bus) : eventBus(std::move(bus)) {}

StudioOneMusicalEventListener::~StudioOneMusicalEventListener()
{
    attach({});
}

void StudioOneMusicalEventListener::attach(Steinberg::IPtr<host::IMusicalDocumentService> next)
{
    runWithMessageManagerLock([this, &next] {
        if (next.get() == service.get())
            return;
        if (service)
            service->removeObserver(this);
        service = std::move(next);
        if (service)
            service->addObserver(this);
    });
}

void PLUGIN_API StudioOneMusicalEventListener::onDocumentChanged(host::FUnknown*, host::int32)
{
    runWithMessageManagerLock([this] {
        readKeySignatures();
        sendKey();
    });
}

void StudioOneMusicalEventListener::readKeySignatures()
{
    if (!service)
        return;
    const auto events = Steinberg::owned(service->getEvents(host::keySignatureEventType));
    if (!events)
        return;
    // The count is asked again after every event: the list is the host's and may change under us.
    for (host::int32 index = 0; index < events->getEventCount(); ++index) {
        host::MusicalEvent event;
        if (events->getEvent(&event, index) == Steinberg::kResultOk && event.type == host::keySignatureEventType)
            lastKey = event;
    }
}

void StudioOneMusicalEventListener::sendKey()
{
    if (!lastKey || !eventBus)
        return;
    // E.g. a first value of 3 and a second of 1 give the page call the arguments "3, 1".
    const std::string arguments = std::to_string(static_cast<unsigned>(lastKey->firstKeyValue)) + ", " + std::to_string(lastKey->secondKeyValue);
    eventBus->publish("javascript-eval-requested", std::any(buildPageCall("__receiveProjectKey__", arguments)));
}

}  // namespace korvex
