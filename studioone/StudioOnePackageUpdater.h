#pragma once

// Reports the host's version, asks the host for the latest available version of this plug-in and asks
// it to install an update. At most one latest-version request waits: a newer request replaces the
// older one's callback, which is then never called. A refused check answers with our own version
// (meaning nothing newer); a failed check answers nothing.
//
// Threads: message thread or under the message-manager lock. The host's answer arrives on the host's
// own thread and runs there, under the lock (HostCallLock.h).
//
// Lives inside the extension manager. The host is handed a small reference-counted observer
// (HostCallback.h) that forwards its answer while the updater lives and does nothing after: the host
// may answer a check after the plug-in instance is gone.

#include "HostCallback.h"
#include "HostInterfaces.h"

#include <functional>
#include <string>
#include <string_view>

namespace korvex {

class StudioOnePackageUpdater {
public:
    static constexpr const char* packageId = "com.korvex.studio-one-integration.win";
    static constexpr const char* pluginVersion = "1.1.1";

    StudioOnePackageUpdater();
    // Disconnects the observer the host may still hold.
    ~StudioOnePackageUpdater();
    StudioOnePackageUpdater(const StudioOnePackageUpdater&) = delete;
    StudioOnePackageUpdater& operator=(const StudioOnePackageUpdater&) = delete;

    // Any thread; takes the message-manager lock. Takes over the reference; null detaches. Nothing is
    // registered with the service.
    void attach(Steinberg::IPtr<host::IUpdateCheckService> service);
    // Message thread. The host's version, or "" without a service.
    std::string hostVersion() const;
    // Message thread. False (and the callback dropped) without a service or when the host refuses the
    // check; a refusal calls the callback with our own version first. The callback must hold only weak
    // references to what it touches: it stays stored and runs on every successful notice.
    bool requestLatestVersion(std::function<void(std::string_view)> callback);
    // Message thread. Whether the host accepted the install request.
    bool installUpdate();

    // What the host is handed with every check.
    host::IUpdateCheckObserver* updateObserver() const { return observer.get(); }

private:
    class Observer final : public HostCallback<host::IUpdateCheckObserver, StudioOnePackageUpdater> {
    public:
        using HostCallback::HostCallback;
        // The host's thread, under the lock. A notice before any request finds no callback.
        void PLUGIN_API onUpdateCheckComplete(const char* packageId, const char* currentVersion, const char* latestVersion,
                                              host::int32 result) override;
    };

    void complete(const std::string& latestVersion);  // under the lock

    Steinberg::IPtr<host::IUpdateCheckService> service;
    std::function<void(std::string_view)> pendingCallback;
    const Steinberg::IPtr<Observer> observer;
};

}  // namespace korvex
