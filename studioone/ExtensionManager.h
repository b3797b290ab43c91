#pragma once

// Owner of the objects that connect the plug-in to the host's extension services: the audio capturer,
// the package updater, the URL callback handler and the musical event listener. The VST3 wrapper hands
// it the host context (through the processor, which forwards its client-extension hooks here); the
// manager queries the context for each service and attaches the object that uses it.
//
// One manager per plug-in instance, created before the processor and held by it; bindings, the capture
// reader and the web-view observer keep weak references.
//
// Threads: the bindings call it on the message thread. The host hands over its context, and sends its
// notices, on threads of its own (on Linux JUCE's wrapper runs a private message thread while no editor
// is attached); those run under the message-manager lock (HostCallLock.h), so the held references are
// never used by two threads at once.

#include "HostInterfaces.h"
#include "StudioOneAudioCapturer.h"
#include "StudioOneMusicalEventListener.h"
#include "StudioOnePackageUpdater.h"
#include "StudioOneUrlCallbackHandler.h"

#include <plugin/EventBus.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex {

class ExtensionManager : public juce::VST3ClientExtensions {
public:
    // Message thread.
    explicit ExtensionManager(const std::shared_ptr<EventBus>& eventBus);
    // Detaches every object from its service first, in case the wrapper never handed over a null context.
    ~ExtensionManager() override;

    // Any thread (the wrapper's edit controller, on the host's thread); takes the message-manager lock.
    // A context attaches the services it offers; a service it lacks keeps its earlier attachment. Null
    // detaches everything.
    void setIHostApplication(Steinberg::FUnknown* context) override;

    // Message thread or under the lock (a URL the host delivered). Asks the host to open the plug-in
    // window; nothing without a component handler.
    void requestOpenEditor();

    // Message thread or under the lock. The extension objects, for the page bindings.
    StudioOneAudioCapturer& getAudioCapturer() { return audioCapturer; }
    StudioOnePackageUpdater& getPackageUpdater() { return packageUpdater; }
    StudioOneUrlCallbackHandler& getUrlCallbackHandler() { return urlCallbackHandler; }
    StudioOneMusicalEventListener& getMusicalEventListener() { return musicalEventListener; }
    bool hasComponentHandler() const { return componentHandler != nullptr; }

private:
    void publishCaptureAvailability(bool available);

    std::shared_ptr<EventBus> eventBus;
    StudioOneAudioCapturer audioCapturer;
    StudioOnePackageUpdater packageUpdater;
    StudioOneUrlCallbackHandler urlCallbackHandler;
    StudioOneMusicalEventListener musicalEventListener;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler2> componentHandler;
};

// The editor's capture reader: the bytes of a captured file by name while the manager exists, nothing
// after. Any thread that may read files.
std::function<std::vector<std::uint8_t>(const std::string&)> makeCaptureReader(std::weak_ptr<ExtensionManager> manager);

}  // namespace korvex
