#pragma once

// Follows the key signature of the host's musical document and sends it to the page as
// "__receiveProjectKey__"(first, second). The last key signature seen is kept for the life of the
// instance and sent again on request.
//
// Threads: message thread; the host's onDocumentChanged may arrive on any thread and is relayed.
// The observer interface has no reference count: the service holds a plain pointer, removed on detach.

#include "HostInterfaces.h"
#include "MessageThreadRelay.h"

#include <plugin/EventBus.h>

#include <memory>
#include <optional>

namespace korvex {

class StudioOneMusicalEventListener : public host::IMusicalDocumentObserver {
public:
    // Message thread.
    explicit StudioOneMusicalEventListener(std::shared_ptr<EventBus> eventBus);
    virtual ~StudioOneMusicalEventListener();

    // Message thread. Takes over the reference; null detaches.
    void attach(Steinberg::IPtr<host::IMusicalDocumentService> service);
    // Message thread. Publishes the last key signature for the page; nothing before the host reported one.
    void sendKey();
    // Message thread. The last key signature, if any.
    const std::optional<host::MusicalEvent>& lastKeySignature() const { return lastKey; }

    // Any thread (relayed): reads the document's key signatures, then sends the key.
    void PLUGIN_API onDocumentChanged(host::FUnknown* document, host::int32 changes) override;

private:
    void readKeySignatures();  // message thread

    Steinberg::IPtr<host::IMusicalDocumentService> service;
    std::optional<host::MusicalEvent> lastKey;
    std::shared_ptr<EventBus> eventBus;
    MessageThreadRelay relay;
};

}  // namespace korvex
