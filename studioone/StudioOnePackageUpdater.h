#pragma once

// Reports the host's version, asks the host for the latest available version of this plug-in and asks
// it to install an update. At most one latest-version request waits: a newer request replaces the
// older one's callback, which is then never called. A refused check answers with our own version
// (meaning nothing newer); a failed check answers nothing.
//
// Threads: message thread; the host's onUpdateCheckComplete may arrive on any thread and is relayed.
// Lives inside the extension manager; its FUnknown count starts at 1 and never frees it.

#include "EmbeddedUnknown.h"
#include "HostInterfaces.h"
#include "MessageThreadRelay.h"

#include <functional>
#include <string>
#include <string_view>

namespace korvex {

class StudioOnePackageUpdater : public EmbeddedUnknown<host::IUpdateCheckObserver> {
public:
    static constexpr const char* packageId = "com.korvex.studio-one-integration.win";
    static constexpr const char* pluginVersion = "1.1.1";

    StudioOnePackageUpdater() = default;
    virtual ~StudioOnePackageUpdater() = default;

    // Message thread. Takes over the reference; null detaches. Nothing is registered with the service.
    void attach(Steinberg::IPtr<host::IUpdateCheckService> service);
    // Message thread. The host's version, or "" without a service.
    std::string hostVersion() const;
    // Message thread. False (and the callback dropped) without a service or when the host refuses the
    // check; a refusal calls the callback with our own version first. The callback must hold only weak
    // references to what it touches: it stays stored and runs on every successful notice.
    bool requestLatestVersion(std::function<void(std::string_view)> callback);
    // Message thread. Whether the host accepted the install request.
    bool installUpdate();

    // host::IUpdateCheckObserver; any thread (relayed). A notice before any request finds no callback.
    void PLUGIN_API onUpdateCheckComplete(const char* packageId, const char* currentVersion, const char* latestVersion, host::int32 result) override;

private:
    Steinberg::IPtr<host::IUpdateCheckService> service;
    std::function<void(std::string_view)> pendingCallback;
    MessageThreadRelay relay;
};

}  // namespace korvex
