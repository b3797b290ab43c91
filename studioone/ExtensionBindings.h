#pragma once

// The page functions through which the front end reaches the host's extension services: capturing the
// selection as audio, the project key, URL callbacks, and the host version and update functions. Every
// editor's web view gets all eight, bound by the "web-view-created" observer that plug-in creation
// subscribes (makeWebViewObserver), next to the editor's own functions.
//
// Lifetimes: the bindings live in a web view's binding table and hold the extension manager and the
// event bus weakly; a binding that finds the manager gone rejects with pluginDestroyedError. The
// processor is held by reference: it owns the manager and the bus and outlives every editor. Replies that
// come later (a capture, the latest version) are stored inside the manager's objects, so they cannot
// outlive the processor either; they answer only while the processor has an editor, since the web view
// that asked belongs to it.
//
// Threads: message thread for every binding. A reply to a host notice runs on the host's thread that
// delivered it, holding the message-manager lock (HostCallLock.h), so the message thread is held still
// meanwhile.

#include <plugin/EventBus.h>
#include <webui/BindingValue.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex {

class ExtensionManager;
class IntegrationAudioProcessor;
class WebView;

struct ExtensionBinding {
    const char* name;          // the page function
    BindingCallback callback;  // answers through its completion
};

inline constexpr const char* pluginDestroyedError = "Native binding called after plugin was destroyed";
inline constexpr const char* noMixdownPathError = "No mixdown file path given";

// Message thread. The eight bindings, in the order they are bound: "__resolveTempFilePath__",
// "__registerStudioOneUrlCallback__", "__requestProjectKey__", "__requestAudioCaptureAvailable__",
// "__requestAudioCapture__", "__getDawVersion__", "__requestLatestAvailableVersion__",
// "__triggerVersionUpdate__".
std::vector<ExtensionBinding> makeExtensionBindings(IntegrationAudioProcessor& processor, std::weak_ptr<ExtensionManager> manager,
                                                    std::weak_ptr<EventBus> eventBus);

// Message thread. Binds the eight into the web view (nothing happens without a browser).
void setupExtensions(WebView& webView, IntegrationAudioProcessor& processor, std::weak_ptr<ExtensionManager> manager,
                     std::weak_ptr<EventBus> eventBus);

// Message thread. The "web-view-created" observer: binds the eight into every announced web view and
// stays subscribed. A payload other than a WebView* throws std::bad_any_cast.
EventBus::Observer makeWebViewObserver(IntegrationAudioProcessor& processor, std::weak_ptr<ExtensionManager> manager,
                                       std::weak_ptr<EventBus> eventBus);

// Any thread that may touch files. The full path of a file in the captures folder (created when missing),
// or "" when there is no such file. Only a plain file name is looked up: a name with a folder part, "."
// or ".." resolves to "" too, so the page cannot probe files elsewhere. Throws std::runtime_error when
// the user's private temporary folder is unsafe.
std::string resolveCaptureFilePath(const std::string& name);

}  // namespace korvex
