#pragma once

// One page (browser target) of a shared Browser, attached as its own debugging session: scripts in, page
// messages out, and the requests of one origin answered by its owner instead of the network.
//
// Page-to-native messages travel through a debugging binding that a document-start script hides behind
// window.chrome.webview.postMessage; only the top frame's messages are delivered.
//
// Threads: message thread. Callbacks run there, and never after the page is destroyed.

#include "Browser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvex::webview {

// A dialog the page opened (alert, confirm, prompt or beforeunload). The page waits until it is answered.
struct JavaScriptDialog {
    std::string type;  // "alert", "confirm", "prompt" or "beforeunload"
    std::string message;
    std::string defaultPrompt;  // prompt only
};

class BrowserPage {
public:
    struct Setup {
        std::string userAgent;                  // replaces the browser's user agent when not empty
        std::string interceptedUrlPrefix;       // requests starting with this go to onRequest (empty: none)
        std::vector<std::string> documentStartScripts;  // run in every new document before its own scripts
        bool developerToolsBlocked = true;      // shortcuts swallowed, developer tools windows closed
        bool acceleratorKeysBlocked = true;     // the browser's own shortcuts (reload, print, find, history) swallowed
        std::string clipboardOrigin;            // granted clipboard reading and writing when not empty
        // When not empty, the page belongs to this origin ("https://host", no trailing "/"): messages are
        // taken and scripts run only in its top-frame documents, and the top frame never leaves it (such a
        // navigation is stopped and reported instead). Its first document starts a fresh history.
        std::string trustedOrigin;
    };
    struct Callbacks {
        std::function<void(std::string text)> onMessage;  // the top frame posted text
        // An intercepted request: answer it with fulfill or continueRequest.
        std::function<void(const std::string& requestId, const std::string& url)> onRequest;
        // A top-frame document of another origin posted a message, which was dropped.
        std::function<void(const std::string& origin)> onForeignMessage;
        // The top frame was about to leave the trusted origin for this address; it stayed.
        std::function<void(const std::string& url)> onNavigationAway;
        // The page opened a dialog: answer it with answerDialog. Without this callback every dialog is
        // answered at once (alerts and leaving accepted, questions declined), so the page never stalls.
        std::function<void(const JavaScriptDialog& dialog)> onDialog;
    };
    using EvaluationDone = std::function<void(const Json& value, const std::string& error)>;
    // Every event of this page's session (method, parameters), after the page's own handling.
    using EventObserver = std::function<void(const std::string& method, const Json& params)>;
    using Header = std::pair<std::string, std::string>;

    // The page, or nullptr with the reason.
    using Opened = std::function<void(std::unique_ptr<BrowserPage> page, const std::string& error)>;

    // Creates (or takes over the start page of) a target and sets it up. done runs later on the message
    // thread, never inside this call: with nullptr and the reason when the browser refuses or the
    // deadline passes.
    static void openAsync(std::shared_ptr<Browser> browser, Setup setup, Callbacks callbacks, Deadline deadline, Opened done);
    // The same, waiting for the answer while the message loop runs (tests and tools).
    static std::unique_ptr<BrowserPage> open(std::shared_ptr<Browser> browser, Setup setup, Callbacks callbacks, Deadline deadline,
                                             std::string& error);
    // Closes the target (its window, with a window).
    ~BrowserPage();

    // False once the browser has gone (exited or crashed).
    bool isAlive() const;

    // Runs a script in the current document (with a trusted origin: only when that document is of it;
    // otherwise done receives an error); done (optional) receives its value or its exception text.
    // With awaitPromise, a promise the script returns is awaited and done receives what it settles with.
    void evaluate(const std::string& script, EvaluationDone done = {}, bool awaitPromise = false);
    // Runs a script in every document created from now on, before the document's own scripts.
    void addDocumentStartScript(const std::string& script);
    void navigate(const std::string& url);
    // Answers an intercepted request. Headers in order; reason is the status line's text.
    void fulfill(const std::string& requestId, int status, const std::string& reason, const std::vector<Header>& headers,
                 std::span<const std::uint8_t> body);
    // Lets an intercepted request go on as the browser would.
    void continueRequest(const std::string& requestId);
    // Answers the dialog the page is waiting on: OK (with the prompt's text) or Cancel.
    void answerDialog(bool accept, const std::string& promptText = {});
    // The viewport, in CSS pixels (headless pages have no window that could give them one).
    void setViewSize(int width, int height);
    // Any other command to this page's session; done (optional) as for evaluate.
    void sendCommand(const std::string& method, Json params, EvaluationDone done = {});
    // Any other command to the browser itself.
    void sendBrowserCommand(const std::string& method, Json params, EvaluationDone done = {});
    // Replaces the observer of this page's events (an empty one removes it). Whoever it captures that
    // may go away before the page does, it holds weakly.
    void setEventObserver(EventObserver observer);

    const std::string& getTargetId() const;
    Browser& getBrowser() { return *browser; }

private:
    struct Session;
    struct Opening;
    BrowserPage(std::shared_ptr<Browser> browser, std::shared_ptr<Session> session);
    DevToolsConnection::Reply guard(EvaluationDone done) const;

    std::shared_ptr<Browser> browser;
    std::shared_ptr<Session> session;  // shared with replies and handlers only through weak references
    bool blocksDeveloperTools = false;
    bool countedInBrowser = false;
};

// The document-start script behind window.chrome.webview.postMessage (exposed for tests). With a trusted
// origin, documents of any other origin get no postMessage.
std::string buildMessageShim(const std::string& bindingName, const std::string& trustedOrigin = {});
// The document-start script that swallows the developer tools shortcuts, the browser's own accelerators
// (reload, print, find, history, windows), or both; the page still receives the key events.
std::string buildShortcutBlocker(bool developerTools, bool accelerators);

}  // namespace korvex::webview
