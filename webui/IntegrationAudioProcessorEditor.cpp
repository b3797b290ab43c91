/*
 * Builds the plug-in window around one web view and its page. The constructor fills the web view's
 * options (assets served from the folder beside the module, home page on the front-end host), then
 * hooks the event bus, binds the editor's functions and installs the dialog handler, in that
 * order. The page surface then goes into a holder that starts fully transparent, so nothing shows
 * until fadeInWebView runs.
 */
#include "IntegrationAudioProcessorEditor.h"

#include "EditorBindings.h"
#include "ResourceFetcher.h"
#include "UserAgent.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <support/Logger.h>

namespace korvex {

namespace {

constexpr const char* evalTopic = "javascript-eval-requested";
constexpr const char* webViewCreatedTopic = "web-view-created";
constexpr int initialWidth = 1024;
constexpr int initialHeight = 768;

// The module's own file (the plug-in's shared object inside a host; the executable in tests), not the host's.
std::filesystem::path moduleFile()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
}

}  // namespace

IntegrationAudioProcessorEditor::IntegrationAudioProcessorEditor(IntegrationAudioProcessor& processor, Configuration&& configuration)
    : juce::AudioProcessorEditor(processor), eventBus(configuration.eventBus)
{
    const std::string userAgent = currentUserAgent();
    logging::info("Setting WebView userAgent string " + userAgent);

    WebView::Options options;
    options.developerToolsEnabled = false;
    options.userAgent = userAgent;
    // Requests to the front-end host are answered from the asset folder found next to this
    // module's file, plus captured audio through the configuration's reader.
    options.resourceFetcher = ResourceFetcher(assetFolderForModule(moduleFile()), configuration.captureReader);
    options.homeUri = std::string("https://") + frontEndHost;
    options.acceleratorKeysEnabled = false;
    options.browser = std::move(configuration.browser);
    webView = std::make_unique<WebView>(std::move(options));

    // Both the bus subscription and the dialog handler may outlive this editor, so they reach it
    // only through this pointer, which turns null once the editor is deleted.
    const juce::Component::SafePointer<IntegrationAudioProcessorEditor> safeThis(this);
    // With the bus already gone there is no script subscription and no announcement, but the
    // editor's own bindings are still made below.
    if (const auto bus = eventBus.lock()) {
        // Removed by the first publication after this editor is gone.
        bus->subscribe(evalTopic, [safeThis](const std::any& payload) {
            if (safeThis == nullptr)
                return ObserverStatus::Unsubscribe;
            // Publishers must send a std::string; any other payload makes std::any_cast throw
            // std::bad_any_cast.
            const auto script = std::any_cast<std::string>(payload);
            // A script arriving before the browser exists is dropped, not queued.
            if (safeThis->webView->hasBrowser())
                safeThis->webView->evaluateScript(script);
            return ObserverStatus::Keep;
        });
        // Its subscribers bind their functions now, before this editor's own.
        bus->publish(webViewCreatedTopic, std::any(webView.get()));
    }

    // Runs after the announcement, so the subscribers' bindings are in place before the editor's
    // own.
    bindEditorFunctions();

    webView->setDialogHandler([safeThis](const webview::JavaScriptDialog& dialog, WebView::DialogAnswer answer) {
        if (safeThis != nullptr)
            safeThis->pageDialogs.show(dialog, std::move(answer));
    });

    // Created only now because the surface takes the web view by reference.
    pageSurface = std::make_unique<PageSurface>(*webView);
    webViewHolder.addAndMakeVisible(*pageSurface);
    // Alpha 0 hides the page until fadeInWebView raises it.
    webViewHolder.setAlpha(0.0f);
    addAndMakeVisible(webViewHolder);
    setResizable(true, false);
    // Sizing last lets resized lay out the holder, and the holder's resized then sizes the
    // surface.
    setSize(initialWidth, initialHeight);
}

IntegrationAudioProcessorEditor::~IntegrationAudioProcessorEditor()
{
    // Closing the window stops and rewinds the transport and resets every node of the graph.
    getProcessor().releaseResources();
    // False leaves the holder wherever a running fade left it rather than jumping to the fade's
    // end state.
    fadeAnimator.cancelAllAnimations(false);
}

void IntegrationAudioProcessorEditor::bindEditorFunctions()
{
    // Entries without a factory are skipped.
    for (const auto& binding : editorBindings)
        if (binding.make != nullptr)
            webView->bind(binding.name, binding.make(*this));
}

IntegrationAudioProcessor& IntegrationAudioProcessorEditor::getProcessor()
{
    // The editor is only ever built with an IntegrationAudioProcessor, so this downcast holds.
    return static_cast<IntegrationAudioProcessor&>(processor);
}

void IntegrationAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void IntegrationAudioProcessorEditor::resized()
{
    webViewHolder.setBounds(getLocalBounds());
}

void IntegrationAudioProcessorEditor::fadeInWebView()
{
    fadeAnimator.fadeIn(&webViewHolder, fadeInMilliseconds);
}

void IntegrationAudioProcessorEditor::WebViewHolder::resized()
{
    // Guards against a resize before the constructor has created the surface.
    if (owner.pageSurface != nullptr)
        owner.pageSurface->setBounds(getLocalBounds());
}

}  // namespace korvex
