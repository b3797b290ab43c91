#pragma once

// The embedded browser of the plug-in window: a page of the process's shared Chromium, with the
// front end's origin answered by a native resource fetcher and a table of native functions bound into
// the page.
//
// Creation returns at once and the browser starts meanwhile; the page opens when it answers. When it
// cannot be had in time the WebView goes on without one: bind and evaluateScript then return false and
// do nothing. While it starts, bindings are kept for the page and scripts reach nothing.
//
// Threads: message thread for everything, including every binding and completion.

#include "BindingValue.h"

#include <webview/BrowserPage.h>
#include <webview/LaunchSettings.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

class WebView {
public:
    struct Options {
        // What the resource fetcher answers a request with.
        struct Resource {
            std::vector<std::uint8_t> data;  // the body, possibly empty
            std::string mimeType;            // the Content-Type value
        };
        // From a request path ("/" and what follows the origin, query included, not decoded) to a resource,
        // or nothing for 404.
        using ResourceFetcher = std::function<std::optional<Resource>(const std::string& path)>;

        bool developerToolsEnabled = false;   // developer tools and their shortcuts
        std::string userAgent;                // replaces the browser's user agent when not empty
        ResourceFetcher resourceFetcher;      // serves every request under homeUri
        std::string homeUri;                  // the page's origin; a "/" is appended when missing
        bool acceleratorKeysEnabled = false;  // the browser's own shortcuts (reload, print, find, history)
        webview::LaunchSettings browser;      // how to start the browser; an empty profile folder means this host's
        std::chrono::milliseconds creationTimeout {6000};  // how long creation may wait for the browser
    };

    // Runs the page's script later: the result as JSON, or the exception's text.
    using ScriptCompletion = std::function<void(const webview::Json& result, const std::string& error)>;

    // A flag set when the browser is destroyed, shared with everything that may outlive it.
    using DeletionChecker = std::shared_ptr<const bool>;

    // Shows a dialog the page opened and, once the user has answered, calls answer (OK with the
    // prompt's text, or Cancel). The answer may come after the WebView is gone; it is then dropped.
    using DialogAnswer = std::function<void(bool accept, const std::string& promptText)>;
    using DialogHandler = std::function<void(const webview::JavaScriptDialog& dialog, DialogAnswer answer)>;

    explicit WebView(Options options);
    ~WebView();

    // True while the browser starts and once the page has opened (it may have crashed since); false in
    // the no-browser state.
    bool hasBrowser() const { return state != State::noBrowser; }
    // True once the page has opened.
    bool isPageOpen() const { return page != nullptr; }
    // Runs listener once the page has opened (at once when it is open; never in the no-browser state).
    void whenPageOpens(std::function<void()> listener);

    // The browser's native window, or null. The page has no window of ours yet (headless, or a window
    // of its own), so this is null for now.
    void* getViewHandle() const { return nullptr; }

    // Makes window.<name> available to this and every later document; false without a browser. The
    // callback is kept either way: a call message reaches it through invokeBinding.
    bool bind(const std::string& name, BindingCallback callback);

    // Runs script in the page's own documents: the current one and every later one, before the
    // document's own scripts. Kept while the browser starts; false without a browser. The script must
    // cope with running twice in one document.
    bool addPageScript(const std::string& script);

    // Starts a script in the current document; false without a browser.
    bool evaluateScript(const std::string& script, ScriptCompletion completion = {});

    // One message posted by the page: parse, look up, call. Malformed messages, unknown names and id 0
    // are dropped; exceptions of a binding reject the call.
    void invokeBinding(const std::string& message);

    // The page's viewport, when the page has no window whose size would give it one.
    void setViewSize(int width, int height);

    // Who shows the page's dialogs; without one they are answered at once (alerts and leaving
    // accepted, questions declined) so the page never stalls.
    void setDialogHandler(DialogHandler handler) { dialogHandler = std::move(handler); }

    // The normalised home address (ending in "/").
    const std::string& getHomeUri() const { return homeUri; }

    // The flag completions hold; reads true once this WebView is destroyed.
    DeletionChecker getDeletionChecker() const { return deleted; }

    // The browser page for commands the bindings of other services need; null without a browser.
    webview::BrowserPage* getBrowserPage() { return page.get(); }

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

private:
    enum class State { starting, ready, noBrowser };

    void pageOpened(std::unique_ptr<webview::BrowserPage> opened);
    void giveUp(const std::string& error);
    std::string ownDocumentsOnly(const std::string& script) const;
    void answerRequest(const std::string& requestId, const std::string& url);
    void showDialog(const webview::JavaScriptDialog& dialog);
    BindingCompletion makeCompletion(std::int64_t callId);

    std::string homeUri;
    std::string userAgent;
    Options::ResourceFetcher resourceFetcher;
    DialogHandler dialogHandler;
    std::map<std::string, BindingCallback, std::less<>> bindings;
    std::vector<std::string> pageScripts;  // added while the browser started
    std::shared_ptr<bool> deleted = std::make_shared<bool>(false);
    std::unique_ptr<webview::BrowserPage> page;
    State state = State::starting;
    std::vector<std::function<void()>> readyListeners;
    int viewWidth = 0;
    int viewHeight = 0;
};

// The header lines of a served resource, in order: Content-Type, Cache-Control, Access-Control-Allow-
// Origin, and User-Agent when there is one.
std::vector<webview::BrowserPage::Header> buildResourceHeaders(const std::string& mimeType, const std::string& userAgent);

// The browser profile folder of this host process (see webview::defaultProfileFolder).
std::filesystem::path hostProfileFolder();

}  // namespace korvex
