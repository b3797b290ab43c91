#include "StudioOnePackageUpdater.h"

#include "HostText.h"

#include <support/Logger.h>

#include <string>

namespace korvex {

StudioOnePackageUpdater::StudioOnePackageUpdater() : observer(Steinberg::owned(new Observer(*this))) {}

StudioOnePackageUpdater::~StudioOnePackageUpdater()
{
    attach({});
    observer->disconnect();
}

void StudioOnePackageUpdater::attach(Steinberg::IPtr<host::IUpdateCheckService> next)
{
    runWithMessageManagerLock([this, &next] {
        if (next.get() != service.get())
            service = std::move(next);
    });
}

std::string StudioOnePackageUpdater::hostVersion() const
{
    return service ? fromHostText(service->getHostVersion()) : std::string();
}

bool StudioOnePackageUpdater::requestLatestVersion(std::function<void(std::string_view)> callback)
{
    if (!service)
        return false;
    pendingCallback = std::move(callback);
    if (service->checkForUpdate(packageId, observer.get()) == Steinberg::kResultOk)
        return true;
    if (pendingCallback) {
        // A copy: the callback may start another request, which replaces the stored one.
        const auto refused = pendingCallback;
        refused(pluginVersion);
    }
    return false;
}

bool StudioOnePackageUpdater::installUpdate()
{
    return service && service->installUpdate(packageId) == Steinberg::kResultOk;
}

void PLUGIN_API StudioOnePackageUpdater::Observer::onUpdateCheckComplete(const char*, const char*, const char* latestVersion, host::int32 result)
{
    if (result != Steinberg::kResultOk) {
        // The page's request stays unanswered; only the log tells why.
        logging::warn("The host's update check failed with result " + std::to_string(result));
        return;
    }
    forward([latest = fromHostText(latestVersion)](StudioOnePackageUpdater& updater) { updater.complete(latest); });
}

void StudioOnePackageUpdater::complete(const std::string& latestVersion)
{
    if (pendingCallback) {
        // A copy: the callback may start another request, which replaces the stored one.
        const auto callback = pendingCallback;
        callback(latestVersion);
    }
}

}  // namespace korvex
