#pragma once

// The plug-in window: nothing but the page, shown in the process's shared browser. The editor is the
// native end of every conversation with the page: it creates the web view with the system's user agent
// and asset server, runs the scripts other parts publish on the event bus, announces its web view so
// that others can bind into it, binds its own functions, owns the worker pool for their slow work, and
// fades the page in once the page says it is ready.
//
// Bus topics: subscribes to "javascript-eval-requested" (a std::string script, run in the page) and
// publishes "web-view-created" once, with a WebView* payload, before binding its own functions.
//
// Threads: message thread. Jobs on the worker pool never touch the editor or the browser; they queue
// their answer on the message thread, where a SafePointer to the editor decides whether it still counts.

#include "PageDialogs.h"
#include "PageSurface.h"
#include "WebView.h"

#include <plugin/EventBus.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <webview/LaunchSettings.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex {

class IntegrationAudioProcessor;

class IntegrationAudioProcessorEditor : public juce::AudioProcessorEditor {
public:
    struct Configuration {
        std::weak_ptr<EventBus> eventBus;  // locked once, during construction
        // The bytes of a captured-audio file by name (empty when none); may be empty. Used by the asset server.
        std::function<std::vector<std::uint8_t>(const std::string& name)> captureReader;
        // How the page's browser is started; the defaults are the system's Chromium and this host's profile.
        webview::LaunchSettings browser;
    };

    // The front end is built for this fixed host name, which never resolves on the network: every request
    // to it is answered from the asset folder. The one place it is configured.
    static constexpr const char* frontEndHost = "app.korvex.invalid";
    static inline const juce::Colour backgroundColour {18, 18, 20};
    static constexpr int fadeInMilliseconds = 200;

    // Message thread. Returns at once: the browser starts meanwhile (up to 6 s) and the page fades in when ready.
    IntegrationAudioProcessorEditor(IntegrationAudioProcessor& processor, Configuration&& configuration);
    // Message thread. Stops the processor's transport and resets the graph, then closes the page.
    ~IntegrationAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // For the bindings (message thread).
    IntegrationAudioProcessor& getProcessor();
    WebView& getWebView() { return *webView; }
    juce::ThreadPool& getWorkerPool() { return workerPool; }
    juce::Component& getWebViewHolder() { return webViewHolder; }
    // Where the page is painted and used, inside the holder.
    PageSurface& getPageSurface() { return *pageSurface; }
    // The page's alert, confirm and prompt dialogs.
    PageDialogs& getPageDialogs() { return pageDialogs; }
    // "__notifyReady__": fades the page in (restarts a running fade; nothing once fully shown).
    void fadeInWebView();
    // "__loadAudioResource__" (source URL, key): answers at once for wrong arguments or a key already
    // loaded; otherwise a job on editor's worker pool loads the file and answers later on this thread,
    // unless editor is gone by then. Nothing when editor is already gone.
    static void loadAudioResource(const BindingValue& arguments, BindingCompletion completion,
                                  juce::Component::SafePointer<IntegrationAudioProcessorEditor> editor);

private:
    // Holds the page's surface at its own bounds; its alpha fades the page in.
    class WebViewHolder : public juce::Component {
    public:
        explicit WebViewHolder(IntegrationAudioProcessorEditor& owner) : owner(owner) {}
        void resized() override;

    private:
        IntegrationAudioProcessorEditor& owner;
    };

    void bindEditorFunctions();

    // Declaration order is construction order; destruction runs in reverse (the web view goes last).
    std::unique_ptr<WebView> webView;
    juce::ThreadPool workerPool;  // "Pool", one thread per logical processor
    juce::ComponentAnimator fadeAnimator;
    std::weak_ptr<EventBus> eventBus;
    WebViewHolder webViewHolder {*this};
    std::unique_ptr<PageSurface> pageSurface;  // in webViewHolder; created once webView exists
    PageDialogs pageDialogs {*this};           // closed before the web view and the holder go

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IntegrationAudioProcessorEditor)
};

}  // namespace korvex
