#pragma once

// Follows the key signature of the host's musical document and sends it to the page as
// "__receiveProjectKey__"(first, second). The last key signature seen is kept for the life of the
// instance and sent again on request.
//
// Threads: message thread or under the message-manager lock. The host's onDocumentChanged arrives on
// the host's own thread and runs there, under the lock (HostCallLock.h), so the host's document is
// read on the thread that told us it changed. The observer interface has no reference count: the
// service holds a plain pointer, removed on detach (under the same lock).

#include "HostCallLock.h"
#include "HostInterfaces.h"

#include <plugin/EventBus.h>

#include <memory>
#include <optional>

namespace korvex {

class StudioOneMusicalEventListener : public host::IMusicalDocumentObserver {
public:
    // Message thread.
    explicit StudioOneMusicalEventListener(std::shared_ptr<EventBus> eventBus);
    virtual ~StudioOneMusicalEventListener();

    // Any thread; takes the message-manager lock. Takes over the reference; null detaches.
    void attach(Steinberg::IPtr<host::IMusicalDocumentService> service);
    // Message thread or under the lock. Publishes the last key signature for the page; nothing before the host reported one.
    void sendKey();
    // Message thread. The last key signature, if any.
    const std::optional<host::MusicalEvent>& lastKeySignature() const { return lastKey; }

    // The host's thread, under the lock: reads the document's key signatures, then sends the key.
    void PLUGIN_API onDocumentChanged(host::FUnknown* document, host::int32 changes) override;

private:
    void readKeySignatures();  // under the lock

    Steinberg::IPtr<host::IMusicalDocumentService> service;
    std::optional<host::MusicalEvent> lastKey;
    std::shared_ptr<EventBus> eventBus;
};

}  // namespace korvex
