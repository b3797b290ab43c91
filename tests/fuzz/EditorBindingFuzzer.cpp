// Page call messages through the plug-in window's call handler (WebView::invokeBinding) into the
// editor's real bindings (the editor's table, not the host's extension functions): a processor and its
// editor made as the plug-in makes them, prepared to play, whose web view has no browser, so that every
// call runs the binding's own argument checks and work and only its answer, which nobody but a page
// would read, is dropped. Queued work runs on the message
// loop after each call. A crash, a sanitizer finding, a leak or a hang is a fault; a rejected call is not.
//
// Calls to the bindings whose work leaves the process are dropped before the handler: the outbound
// request, the credential store, opening an address, the drag and the key presses (the X server), the
// log and its export (files), and audio loading (files and the network; its URLs have a target of their
// own).

#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <webui/BindingScripts.h>
#include <webui/EditorBindings.h>
#include <webui/IntegrationAudioProcessorEditor.h>
#include <webview/MessageLoopWait.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace {

using namespace korvex;

const std::set<std::string, std::less<>> leavesTheProcess {
    "__proxyPostRequest__", "__getAuthCredentials__", "__storeAuthCredentials__", "__openInExternalBrowser__",
    "__performDrag__", "__sendSpaceKeyEvent__", "__sendBackspaceKeyEvent__", "__sendCtrlKeyEvent__",
    "__log__", "__saveLogsToDisk__", "__loadAudioResource__",
};

struct Plugin {
    Plugin()
    {
        webview::LaunchSettings noBrowser;
        noBrowser.executables = {"/nonexistent/chromium"};  // an empty list would discover the installed one
        processor = createIntegrationProcessor(noBrowser);
        processor->prepareToPlay(48000.0, 64);
        IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser = noBrowser;
        editor = std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<IntegrationAudioProcessor> processor;
    std::unique_ptr<IntegrationAudioProcessorEditor> editor;
};

// Made once, on the thread that runs every input, which becomes the message thread; it lives to the
// end of the process.
Plugin& plugin()
{
    static Plugin* const instance = new Plugin;
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Plugin& p = plugin();
    const std::string message(reinterpret_cast<const char*>(data), size);
    // The host's extension functions, bound into the same web view, are not the editor's.
    const auto call = parseBindingCall(message);
    if (call && (leavesTheProcess.contains(call->name)
                 || std::none_of(editorBindings.begin(), editorBindings.end(), [&](const EditorBinding& b) { return call->name == b.name; })))
        return 0;
    p.editor->getWebView().invokeBinding(message);
    // Messages run in the order they were posted: once this one has, so has everything the call queued.
    const auto drained = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([drained] { *drained = true; });
    webview::runMessageLoopUntil([drained] { return *drained; }, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return 0;
}
