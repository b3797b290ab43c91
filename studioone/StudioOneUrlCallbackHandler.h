#pragma once

// Lets the page receive URLs of the scheme "korvex" that the host is given for the plug-in. The page
// registers keys; a URL belongs to the first key, in byte-wise ascending order, that it ends with.
// onUrlReceived stores the URL for its key, onUrlCallback runs the key's callback (which opens the
// window and tells the page). Keys and their last URLs live as long as the instance and are registered
// again with every new service.
//
// Threads: message thread or under the message-manager lock. The host's notices arrive on the host's
// own threads and run there, under the lock (HostCallLock.h); a key's callback (which asks the host to
// open the window) therefore calls the host on the thread that delivered the URL.
//
// Lives inside the extension manager. The host is handed a small reference-counted handler
// (HostCallback.h) that forwards its notices while this object lives and does nothing after.

#include "HostCallback.h"
#include "HostInterfaces.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace korvex {

class StudioOneUrlCallbackHandler {
public:
    static constexpr const char* scheme = "korvex";

    StudioOneUrlCallbackHandler();
    // Detaches, and disconnects the handler the host may still hold.
    ~StudioOneUrlCallbackHandler();
    StudioOneUrlCallbackHandler(const StudioOneUrlCallbackHandler&) = delete;
    StudioOneUrlCallbackHandler& operator=(const StudioOneUrlCallbackHandler&) = delete;

    // Any thread; takes the message-manager lock. Takes over the reference; registers every key with a
    // new service. Null detaches.
    void attach(Steinberg::IPtr<host::IUrlCallbackService> service);
    // Message thread. Records the key (an existing one keeps its callback and URL) and registers it with
    // the service, if one is attached. The callback must hold only weak references to what it touches.
    void registerCallback(std::function<void()> callback, const std::string& key);
    // Message thread. The last URL received for the key.
    std::optional<std::string> lookUp(const std::string& key) const;

    // What the host is handed: the handler registered for every key.
    host::IUrlCallbackHandler* hostHandler() const { return handler.get(); }

private:
    class Handler final : public HostCallback<host::IUrlCallbackHandler, StudioOneUrlCallbackHandler> {
    public:
        using HostCallback::HostCallback;
        // The host's thread, under the lock. Both return kResultOk.
        Steinberg::tresult PLUGIN_API onUrlReceived(const host::TChar* url) override;
        Steinberg::tresult PLUGIN_API onUrlCallback(const host::TChar* url) override;
    };

    struct Entry {
        std::function<void()> callback;
        std::optional<std::string> lastUrl;
    };

    // Under the lock: a URL for a key arrived (stored) / was followed (its callback runs).
    void receiveUrl(const std::string& url);
    void followUrl(const std::string& url);
    Entry* match(const std::string& url);  // message thread or under the lock
    void registerWithService(const std::string& key);

    std::map<std::string, Entry> entries;  // std::string compares byte-wise
    Steinberg::IPtr<host::IUrlCallbackService> service;
    const Steinberg::IPtr<Handler> handler;
};

}  // namespace korvex
