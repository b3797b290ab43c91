#include "ExtensionManager.h"

#include <webui/PageCall.h>

namespace korvex {

ExtensionManager::ExtensionManager(const std::shared_ptr<EventBus>& bus)
    : eventBus(bus),
      audioCapturer([this](bool available) { publishCaptureAvailability(available); }),
      musicalEventListener(bus)
{
}

ExtensionManager::~ExtensionManager()
{
    setIHostApplication(nullptr);
}

void ExtensionManager::setIHostApplication(Steinberg::FUnknown* context)
{
    // One hold of the lock for the whole hand-over: a notice never sees some services replaced and
    // others not yet.
    runWithMessageManagerLock([this, context] {
        componentHandler = nullptr;
        if (context == nullptr) {
            audioCapturer.attach({});
            packageUpdater.attach({});
            urlCallbackHandler.attach({});
            musicalEventListener.attach({});
            return;
        }
        // Order matters to hosts that build services lazily: the handler first, then the services.
        componentHandler = host::queryHostInterface<Steinberg::Vst::IComponentHandler2>(context, Steinberg::Vst::IComponentHandler2::iid);
        if (auto service = host::queryHostInterface<host::IAudioMixdownService>(context))
            audioCapturer.attach(std::move(service));
        if (auto service = host::queryHostInterface<host::IUpdateCheckService>(context))
            packageUpdater.attach(std::move(service));
        if (auto service = host::queryHostInterface<host::IUrlCallbackService>(context))
            urlCallbackHandler.attach(std::move(service));
        if (auto service = host::queryHostInterface<host::IMusicalDocumentService>(context))
            musicalEventListener.attach(std::move(service));
    });
}

void ExtensionManager::requestOpenEditor()
{
    if (componentHandler)
        componentHandler->requestOpenEditor("editor");
}

// On the message thread, or on the host's thread under the lock (a selection notice).
void ExtensionManager::publishCaptureAvailability(bool available)
{
    if (eventBus)
        eventBus->publish("javascript-eval-requested", std::any(buildPageCall("__receiveAudioCaptureAvailable__", available ? "true" : "false")));
}

std::function<std::vector<std::uint8_t>(const std::string&)> makeCaptureReader(std::weak_ptr<ExtensionManager> manager)
{
    return [manager = std::move(manager)](const std::string& fileName) -> std::vector<std::uint8_t> {
        if (manager.expired())
            return {};
        return StudioOneAudioCapturer::readCapture(fileName);
    };
}

}  // namespace korvex
