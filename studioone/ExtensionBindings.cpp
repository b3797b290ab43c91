/*
 * Builds the eight page functions through which the web page reaches the host's extension
 * services, and the "web-view-created" observer that binds them into each announced web view. Each
 * binding reads its arguments as a BindingValue and answers through its completion with a value or
 * an error string. Bindings that need the manager lock their weak reference only for the call, and
 * reject with pluginDestroyedError once it is gone. Later replies check that the processor still
 * has an editor before completing. Notices the page did not ask for go out as page calls published
 * on the bus.
 */
#include "ExtensionBindings.h"

#include "CaptureResult.h"
#include "ExtensionManager.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <support/Logger.h>
#include <webui/PageCall.h>
#include <webui/WebView.h>

#include <filesystem>
#include <string_view>

namespace korvex {

namespace {

namespace fs = std::filesystem;

// The topic ExtensionManager also publishes to; each payload is a std::any holding the text that
// buildPageCall returns.
constexpr const char* evalTopic = "javascript-eval-requested";

// The page's first argument as text, when the arguments are an array whose first element is a string.
const std::string* firstStringArgument(const BindingValue& arguments)
{
    // The checks short-circuit, so arguments[0] is read only on a non-empty array. Example: [42,
    // "a"] gives nullptr, because only the first element counts.
    if (!arguments.is_array() || arguments.empty() || !arguments[0].is_string())
        return nullptr;
    // Points into arguments, so it stays valid only while the caller's arguments do; every binding
    // here uses it within its own call.
    return &arguments[0].get_ref<const std::string&>();
}

void publishPageCall(const std::weak_ptr<EventBus>& eventBus, std::string_view function, std::string_view argumentsText)
{
    // With the bus gone, the page call is dropped without a trace.
    if (const auto bus = eventBus.lock())
        bus->publish(evalTopic, std::any(buildPageCall(function, argumentsText)));
}

// The web view that made a call belongs to the processor's editor: without one, nobody is waiting.
bool someoneIsWaiting(IntegrationAudioProcessor& processor)
{
    return processor.getActiveEditor() != nullptr;
}

BindingValue describeForPage(const std::string& path)
{
    // Decodes the whole file on the calling thread. When no duration comes back, the object
    // carries only "fileName".
    const CaptureResult result = describeCapture(fs::path(path));
    BindingValue object = BindingValue::object();
    object["fileName"] = result.fileName;
    if (result.durationMs)
        object["durationMs"] = *result.durationMs;
    return object;
}

// Wraps a binding that needs the manager: locked for the duration of the call only.
template <typename Body>
BindingCallback withManager(std::weak_ptr<ExtensionManager> weakManager, Body body)
{
    return [weakManager = std::move(weakManager), body = std::move(body)](const BindingValue& arguments, BindingCompletion completion) {
        // The manager is held only while body runs; anything body stores must keep its own
        // references.
        const auto manager = weakManager.lock();
        if (manager == nullptr)
            return completion({}, pluginDestroyedError);
        body(*manager, arguments, std::move(completion));
    };
}

BindingCallback resolveTempFilePath()
{
    return [](const BindingValue& arguments, BindingCompletion completion) {
        const auto* name = firstStringArgument(arguments);
        if (name == nullptr)
            return completion({}, invalidArgumentsError);
        // A missing file or a name that is not plain resolves to "" rather than rejecting.
        completion(resolveCaptureFilePath(*name), {});
    };
}

BindingCallback registerStudioOneUrlCallback(std::weak_ptr<ExtensionManager> weakManager, std::weak_ptr<EventBus> eventBus)
{
    return [weakManager, eventBus](const BindingValue& arguments, BindingCompletion completion) {
        const auto* key = firstStringArgument(arguments);
        if (key == nullptr)
            return completion({}, invalidArgumentsError);
        const auto manager = weakManager.lock();
        if (manager == nullptr)
            return completion({}, pluginDestroyedError);

        auto& handler = manager->getUrlCallbackHandler();
        // Registers only on the first request for a key, so repeated calls reuse the earlier
        // callback instead of stacking new ones.
        if (!handler.lookUp(*key)) {
            // Stored in the handler, inside the manager: it holds the manager and the bus weakly.
            handler.registerCallback(
                [key = *key, weakManager, eventBus] {
                    // Asks the host to open the plug-in window before the page call, but only
                    // while the manager still exists.
                    if (const auto owner = weakManager.lock())
                        owner->requestOpenEditor();
                    // The key came from the page: it goes back as a template literal, escaped.
                    publishPageCall(eventBus, "__handleStudioOneUrlCallback__", toTemplateLiteral(key));
                },
                *key);
        }
        // Looked up again after registering; if the handler stored nothing, the page gets ""
        // rather than an error.
        completion(handler.lookUp(*key).value_or(std::string()), {});
    };
}

BindingCallback requestProjectKey(std::weak_ptr<ExtensionManager> weakManager)
{
    return withManager(std::move(weakManager), [](ExtensionManager& manager, const BindingValue&, BindingCompletion completion) {
        manager.getMusicalEventListener().sendKey();
        // Resolves at once and carries no key; this call only triggers sendKey.
        completion({}, {});
    });
}

BindingCallback requestAudioCaptureAvailable(std::weak_ptr<ExtensionManager> weakManager)
{
    return withManager(std::move(weakManager), [](ExtensionManager& manager, const BindingValue&, BindingCompletion completion) {
        // The capturer's callback, set in the ExtensionManager constructor, sends any availability
        // to the page as a __receiveAudioCaptureAvailable__ page call. This completion carries
        // nothing.
        manager.getAudioCapturer().reevaluateAvailability();
        completion({}, {});
    });
}

BindingCallback requestAudioCapture(std::weak_ptr<ExtensionManager> weakManager, IntegrationAudioProcessor& processor)
{
    return withManager(std::move(weakManager), [&processor](ExtensionManager& manager, const BindingValue&, BindingCompletion completion) {
        // The completion is copied into the capturer's stored callback, so the page's promise
        // stays open until the capture reports.
        manager.getAudioCapturer().requestCapture([&processor, completion](const std::string& path, const std::string& error) {
            // Checked before the error: with no editor, a failure is only logged and a success is
            // dropped.
            if (!someoneIsWaiting(processor)) {
                if (!error.empty())
                    logging::warn("Audio capture failed after the plug-in window was closed: " + error);
                return;
            }
            if (!error.empty())
                return completion({}, error);
            // An empty path without an error still rejects.
            if (path.empty())
                return completion({}, noMixdownPathError);
            completion(describeForPage(path), {});
        });
    });
}

BindingCallback getDawVersion(std::weak_ptr<ExtensionManager> weakManager)
{
    return withManager(std::move(weakManager), [](ExtensionManager& manager, const BindingValue&, BindingCompletion completion) {
        // Answered synchronously from the updater.
        completion(manager.getPackageUpdater().hostVersion(), {});
    });
}

BindingCallback requestLatestAvailableVersion(std::weak_ptr<ExtensionManager> weakManager, IntegrationAudioProcessor& processor)
{
    return withManager(std::move(weakManager), [&processor](ExtensionManager& manager, const BindingValue&, BindingCompletion completion) {
        // Without an update service the request is dropped and the page's promise stays pending.
        manager.getPackageUpdater().requestLatestVersion([&processor, completion](std::string_view version) {
            if (someoneIsWaiting(processor))
                completion(std::string(version), {});
        });
    });
}

BindingCallback triggerVersionUpdate(std::weak_ptr<ExtensionManager> weakManager, std::weak_ptr<EventBus> eventBus)
{
    return withManager(std::move(weakManager), [eventBus](ExtensionManager& manager, const BindingValue&, BindingCompletion completion) {
        // The page learns of a refusal through its error handler, not through this call.
        completion({}, {});
        if (manager.getPackageUpdater().installUpdate())
            return;
        // Logged only when the bus is gone, because publishPageCall would then drop the error
        // unseen.
        if (eventBus.expired())
            logging::warn("The host refused to install the plug-in update");
        publishPageCall(eventBus, "__handleVersionUpdateError__", "");
    });
}

}  // namespace

std::string resolveCaptureFilePath(const std::string& name)
{
    // Evaluated before the name is checked, so the folder's creation, or its throw, happens even
    // for a rejected name.
    const fs::path folder = StudioOneAudioCapturer::capturesFolder();
    const fs::path plainName(name);
    // A plain name equals its own filename(): "a.mp3" passes, but "sub/a.mp3" does not, because
    // its filename is "a.mp3". "." and ".." are their own filenames, hence the explicit checks.
    if (name.empty() || plainName != plainName.filename() || name == "." || name == "..")
        return {};
    const fs::path file = folder / plainName;
    std::error_code ignored;
    // An error from exists, such as a permission failure, counts as a missing file and gives "".
    return fs::exists(file, ignored) ? file.string() : std::string();
}

std::vector<ExtensionBinding> makeExtensionBindings(IntegrationAudioProcessor& processor, std::weak_ptr<ExtensionManager> manager,
                                                    std::weak_ptr<EventBus> eventBus)
{
    std::vector<ExtensionBinding> bindings;
    // Matches the eight bindings pushed below, in the order the header lists them.
    bindings.reserve(8);
    bindings.push_back({"__resolveTempFilePath__", resolveTempFilePath()});
    bindings.push_back({"__registerStudioOneUrlCallback__", registerStudioOneUrlCallback(manager, eventBus)});
    bindings.push_back({"__requestProjectKey__", requestProjectKey(manager)});
    bindings.push_back({"__requestAudioCaptureAvailable__", requestAudioCaptureAvailable(manager)});
    bindings.push_back({"__requestAudioCapture__", requestAudioCapture(manager, processor)});
    bindings.push_back({"__getDawVersion__", getDawVersion(manager)});
    bindings.push_back({"__requestLatestAvailableVersion__", requestLatestAvailableVersion(manager, processor)});
    bindings.push_back({"__triggerVersionUpdate__", triggerVersionUpdate(manager, eventBus)});
    return bindings;
}

void setupExtensions(WebView& webView, IntegrationAudioProcessor& processor, std::weak_ptr<ExtensionManager> manager,
                     std::weak_ptr<EventBus> eventBus)
{
    // The bindings are built fresh for each web view, so every view gets its own callbacks over
    // the shared manager and bus.
    for (auto& binding : makeExtensionBindings(processor, std::move(manager), std::move(eventBus)))
        webView.bind(binding.name, std::move(binding.callback));
}

EventBus::Observer makeWebViewObserver(IntegrationAudioProcessor& processor, std::weak_ptr<ExtensionManager> manager,
                                       std::weak_ptr<EventBus> eventBus)
{
    // Lives in the bus, which the processor owns: the processor reference cannot dangle.
    return [&processor, manager = std::move(manager), eventBus = std::move(eventBus)](const std::any& payload) {
        auto* webView = std::any_cast<WebView*>(payload);
        setupExtensions(*webView, processor, manager, eventBus);
        // Keep, so that every later editor's web view gets the bindings too.
        return ObserverStatus::Keep;
    };
}

}  // namespace korvex
