#pragma once

// Lets the page receive URLs of the scheme "korvex" that the host is given for the plug-in. The page
// registers keys; a URL belongs to the first key, in byte-wise ascending order, that it ends with.
// onUrlReceived stores the URL for its key, onUrlCallback runs the key's callback (which opens the
// window and tells the page). Keys and their last URLs live as long as the instance and are registered
// again with every new service.
//
// Threads: message thread; the host's notices may arrive on any thread and are relayed.
// Lives inside the extension manager; its FUnknown count starts at 1 and never frees it.

#include "EmbeddedUnknown.h"
#include "HostInterfaces.h"
#include "MessageThreadRelay.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace korvex {

class StudioOneUrlCallbackHandler : public EmbeddedUnknown<host::IUrlCallbackHandler> {
public:
    static constexpr const char* scheme = "korvex";

    StudioOneUrlCallbackHandler() = default;
    virtual ~StudioOneUrlCallbackHandler();

    // Message thread. Takes over the reference; registers every key with a new service. Null detaches.
    void attach(Steinberg::IPtr<host::IUrlCallbackService> service);
    // Message thread. Records the key (an existing one keeps its callback and URL) and registers it with
    // the service, if one is attached. The callback must hold only weak references to what it touches.
    void registerCallback(std::function<void()> callback, const std::string& key);
    // Message thread. The last URL received for the key.
    std::optional<std::string> lookUp(const std::string& key) const;

    // host::IUrlCallbackHandler; any thread (relayed). Both return kResultOk.
    Steinberg::tresult PLUGIN_API onUrlReceived(const host::TChar* url) override;
    Steinberg::tresult PLUGIN_API onUrlCallback(const host::TChar* url) override;

private:
    struct Entry {
        std::function<void()> callback;
        std::optional<std::string> lastUrl;
    };

    Entry* match(const std::string& url);  // message thread
    void registerWithService(const std::string& key);

    std::map<std::string, Entry> entries;  // std::string compares byte-wise
    Steinberg::IPtr<host::IUrlCallbackService> service;
    MessageThreadRelay relay;
};

}  // namespace korvex
