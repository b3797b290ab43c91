/*
 * Opens and drives one page of a shared browser over its debugging connection. openAsync builds an
 * Opening that takes over the browser's start target or creates a new one, attaches a flat
 * session, then sends the set-up commands together and ends on the last reply, the first refusal
 * or the deadline. A Session, owned by the page and reached only weakly from event handlers and
 * replies, tracks the top frame's execution contexts and their origins, and routes binding calls,
 * paused requests and dialogs to the owner's callbacks. The page's methods each send one command
 * on its session, and its destructor either parks the target for reuse or closes it.
 */
#include "BrowserPage.h"

#include "Base64.h"
#include "DeadlineTimer.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace korvex::webview {

namespace {

// The debugging binding behind postMessage. The shim takes it out of the page's globals.
constexpr const char* nativeBindingName = "__kxNativePost";

}  // namespace

// Json's dump quotes and escapes the name and origin, so both land in the script as JavaScript
// string literals. The script takes the binding and deletes it from the globals at document start,
// so later scripts cannot find it by that name. Subframes, and documents whose origin differs from
// the trusted one, get no chrome.webview at all.
std::string buildMessageShim(const std::string& bindingName, const std::string& trustedOrigin)
{
    const Json name = bindingName;
    const std::string originCheck = trustedOrigin.empty() ? std::string() : " || location.origin !== " + Json(trustedOrigin).dump();
    // postMessage turns any non-string into JSON text, so the binding always receives a string.
    // defineProperty without writable or configurable leaves chrome.webview fixed for the
    // document's scripts.
    return "(() => {\n"
           "  const post = globalThis[" + name.dump() + "];\n"
           "  try { delete globalThis[" + name.dump() + "]; } catch (e) {}\n"
           "  if (typeof post !== 'function' || window !== window.top" + originCheck + ") return;\n"
           "  const webview = { postMessage(message) { post(typeof message === 'string' ? message : JSON.stringify(message)); } };\n"
           "  if (typeof window.chrome !== 'object' || window.chrome === null) window.chrome = {};\n"
           "  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });\n"
           "})();\n";
}

// Each enabled group adds one predicate; a capture-phase keydown listener on window calls
// preventDefault when any predicate matches. Propagation is not stopped, so the page's own
// handlers still see the key. With both flags false, the list is empty and nothing is swallowed.
std::string buildShortcutBlocker(bool developerTools, bool accelerators)
{
    // Keys compared lower-case; "control" also means the command key.
    std::string script = "(() => {\n"
                         "  const shortcuts = [];\n";
    // F12, and Ctrl or Cmd with Shift plus I, J or C.
    if (developerTools)
        script += "  shortcuts.push((key, control, shift, alt) => key === 'f12' || (control && shift && ['i', 'j', 'c'].includes(key)));\n";
    if (accelerators)
        script += "  shortcuts.push((key, control, shift, alt) =>\n"
                  "    ['f3', 'f5', 'f6', 'f7', 'browserback', 'browserforward', 'browserrefresh'].includes(key)\n"
                  "    || (control && shift && ['n', 't', 'w', 'r', 'b', 'o', 'q', 'delete'].includes(key))\n"
                  "    || (control && ! shift && ! alt && ['r', 'p', 'f', 'g', 'u', 's', 'o', 'n', 't', 'w', 'h', 'j', 'd', 'l', 'e', 'k', 'q'].includes(key))\n"
                  "    || (alt && ! control && ['arrowleft', 'arrowright', 'home'].includes(key)));\n";
    script += "  window.addEventListener('keydown', (e) => {\n"
              "    const key = String(e.key || '').toLowerCase();\n"
              "    if (shortcuts.some((matches) => matches(key, e.ctrlKey || e.metaKey, e.shiftKey, e.altKey))) e.preventDefault();\n"
              "  }, true);\n"
              "})();\n";
    return script;
}

// Everything the page's session needs when events and replies arrive after the opening has ended;
// the page holds it strongly, and handlers and replies hold it weakly.
struct BrowserPage::Session {
    std::weak_ptr<DevToolsConnection> connection;
    std::string targetId;
    std::string sessionId;
    std::string interceptedUrlPrefix;
    std::string trustedOrigin;
    Callbacks callbacks;
    std::map<std::int64_t, std::string> topFrameContexts;  // execution context -> its document's origin
    bool historyStarted = false;                            // the trusted origin's first document has committed
    bool historyResetDue = false;                           // and its history is cut once it has loaded
    EventObserver observer;

    // The page's own handling runs first, so the observer sees the context map and history flags
    // already updated.
    void handleEvent(const std::string& method, const Json& params)
    {
        handleOwnEvent(method, params);
        if (observer) {
            // A copy: the observer may replace itself.
            const auto current = observer;
            current(method, params);
        }
    }

    // Commands are dropped without a word once the connection has gone.
    void send(const std::string& method, Json params) const
    {
        if (const auto open = connection.lock())
            open->send(method, std::move(params), sessionId);
    }

    // An empty trusted origin trusts every origin.
    bool isTrusted(const std::string& origin) const { return trustedOrigin.empty() || origin == trustedOrigin; }

    // The newest top-frame document of the trusted origin (0: none; scripts then run nowhere).
    std::int64_t trustedContext() const
    {
        // The map is ordered by context id, so walking it backwards returns the highest-numbered
        // context of the trusted origin.
        for (auto context = topFrameContexts.rbegin(); context != topFrameContexts.rend(); ++context)
            if (context->second == trustedOrigin)
                return context->first;
        return 0;
    }

    void handleOwnEvent(const std::string& method, const Json& params)
    {
        // A call from a context not in the map (a subframe, an isolated world or one already
        // destroyed) is dropped silently, as is a call on any other binding.
        if (method == "Runtime.bindingCalled") {
            const auto context = topFrameContexts.find(params.value("executionContextId", std::int64_t {0}));
            if (params.value("name", "") != nativeBindingName || context == topFrameContexts.end())
                return;
            // Only the origin is reported; the payload of a foreign document is never passed on.
            if (! isTrusted(context->second)) {
                if (callbacks.onForeignMessage)
                    callbacks.onForeignMessage(context->second);
                return;
            }
            if (callbacks.onMessage)
                callbacks.onMessage(params.value("payload", ""));
        } else if (method == "Fetch.requestPaused") {
            const std::string requestId = params.value("requestId", "");
            const std::string url = params.value("/request/url"_json_pointer, std::string());
            // Leaving the trusted origin is checked first, so it wins even when the address also
            // starts with the intercepted prefix.
            if (leavesTrustedOrigin(params, url)) {
                // Aborted, not blocked: an aborted navigation leaves the current document as it is.
                send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
                if (callbacks.onNavigationAway)
                    callbacks.onNavigationAway(url);
            } else if (callbacks.onRequest && ! interceptedUrlPrefix.empty() && url.rfind(interceptedUrlPrefix, 0) == 0) {
                callbacks.onRequest(requestId, url);
            } else {
                // A paused request waits until it is continued, failed or fulfilled, so every
                // request nobody else answers must be let go here.
                send("Fetch.continueRequest", {{"requestId", requestId}});
            }
        } else if (method == "Runtime.executionContextCreated") {
            // Only the default world of the frame whose id equals the target's id is recorded;
            // insert_or_assign replaces an entry whose id is reused.
            const auto& context = params.value("context", Json::object());
            const auto& data = context.value("auxData", Json::object());
            // The top frame's id is the target's id.
            if (data.value("isDefault", false) && data.value("frameId", "") == targetId)
                topFrameContexts.insert_or_assign(context.value("id", std::int64_t {0}), context.value("origin", std::string()));
        } else if (method == "Runtime.executionContextDestroyed") {
            // An id that is not in the map changes nothing.
            topFrameContexts.erase(params.value("executionContextId", std::int64_t {0}));
        } else if (method == "Runtime.executionContextsCleared") {
            topFrameContexts.clear();
        } else if (method == "Page.javascriptDialogOpening") {
            // With no onDialog, alerts and beforeunload are accepted, while confirm and prompt are
            // declined.
            JavaScriptDialog dialog {params.value("type", ""), params.value("message", ""), params.value("defaultPrompt", "")};
            if (callbacks.onDialog)
                callbacks.onDialog(dialog);
            else
                send("Page.handleJavaScriptDialog", {{"accept", dialog.type == "alert" || dialog.type == "beforeunload"}});
        } else if (method == "Page.frameNavigated") {
            // What came before the page's first document (the blank start page, or an earlier window's
            // pages in a reused target) is not the page's history: going back from it must go nowhere.
            const auto& frame = params.value("frame", Json::object());
            // A frame without a parentId is the top frame. Only the first commit of the trusted
            // origin counts, and without a trusted origin the history is never cut.
            if (! trustedOrigin.empty() && ! historyStarted && ! frame.contains("parentId") && frame.value("securityOrigin", "") == trustedOrigin) {
                historyStarted = true;
                historyResetDue = true;
            }
        } else if (method == "Page.loadEventFired" && historyResetDue) {
            // Cut only once the first document has loaded: while it commits, the browser keeps the history.
            historyResetDue = false;
            // The flag is cleared before sending, so later load events never repeat the reset.
            send("Page.resetNavigationHistory", Json::object());
        }
    }

    // A document request of the top frame for an address outside the trusted origin.
    bool leavesTrustedOrigin(const Json& params, const std::string& url) const
    {
        // Only top-frame document requests are checked; subresources and subframe navigations go
        // wherever they ask.
        if (trustedOrigin.empty() || params.value("resourceType", "") != "Document" || params.value("frameId", "") != targetId)
            return false;
        return url.rfind(trustedOrigin + "/", 0) != 0 && url != trustedOrigin;
    }
};

// One opening under way: its steps answer one after another, and the first failure, or the deadline,
// ends it. The browser's replies hold it; once ended it lets go of the browser and the page.
struct BrowserPage::Opening : std::enable_shared_from_this<Opening> {
    // The opening holds the browser and session until end, and drops both there so replies that
    // still hold the opening keep nothing alive.
    std::shared_ptr<Browser> browser;
    std::shared_ptr<Session> session;
    std::unique_ptr<BrowserPage> page;  // once there is a target to attach to
    Setup setup;
    Opened done;
    // Names the current phase for the deadline's message, e.g. "the browser did not attach the
    // page in time".
    const char* step = "open a page";
    // Set-up replies still outstanding; finish runs when it returns to zero.
    int unanswered = 0;
    bool ended = false;
    std::unique_ptr<DeadlineTimer> deadline;  // until the opening ends

    // Runs at most once: a later reply, refusal or deadline sees ended and does nothing. On an
    // error the page is destroyed before done is called, so its destructor deals with the target.
    // done is moved out first, so the Opening holds no callback afterwards.
    void end(const std::string& error)
    {
        if (ended)
            return;
        ended = true;
        deadline.reset();
        Browser::countOpening(-1);
        auto opened = std::move(page);
        if (! error.empty())
            opened.reset();  // closes the target
        browser.reset();
        session.reset();
        auto answer = std::move(done);
        answer(std::move(opened), error);
    }

    void createTarget()
    {
        // The reply also holds the connection weakly, because by the time a late reply arrives end
        // has already reset the session it came from.
        auto& connection = browser->getConnection();
        // A window of its own even when headless: a headless tab behind another is hidden and draws no
        // frames, and every page is shown at once.
        connection.send("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, {},
                        [self = shared_from_this(), weakConnection = session->connection](const Json& result, const std::string& refused) {
                            if (self->ended) {
                                // The opening gave up before the browser answered: nobody will use this target.
                                if (const auto open = weakConnection.lock(); open && result.contains("targetId"))
                                    open->send("Target.closeTarget", {{"targetId", result["targetId"]}});
                                return;
                            }
                            // The target id is stored even when the reply is a refusal, so the
                            // record stays complete.
                            self->session->targetId = result.value("targetId", "");
                            if (! refused.empty() || self->session->targetId.empty())
                                return self->end(refused.empty() ? "the browser opened no page" : refused);
                            self->attach();
                        });
    }

    // The page exists before the attach request, so a failure from here on makes end destroy it,
    // and its destructor sends Target.closeTarget for the id. pageOpened and countedInBrowser are
    // set together, so only a counted page reports pageClosing.
    void attach()
    {
        step = "attach the page";
        page.reset(new BrowserPage(browser, session));
        browser->pageOpened();
        page->countedInBrowser = true;
        browser->getConnection().send("Target.attachToTarget", {{"targetId", session->targetId}, {"flatten", true}}, {},
                                      [self = shared_from_this()](const Json& result, const std::string& refused) {
                                          if (self->ended)
                                              return;
                                          // Flattened, the session's messages share the one
                                          // connection and are told apart by this session id.
                                          self->session->sessionId = result.value("sessionId", "");
                                          if (! refused.empty() || self->session->sessionId.empty())
                                              return self->end(refused.empty() ? "the browser did not attach the page" : refused);
                                          self->setUp();
                                      });
    }

    // The event handler is registered before Runtime.enable, so the contexts that command reports,
    // the blank start page's among them, reach the session's map.
    void setUp()
    {
        step = "set up the page";
        auto& connection = browser->getConnection();
        const std::weak_ptr<Session> weakSession = session;
        connection.setEventHandler(session->sessionId, [weakSession](const std::string& method, const Json& params) {
            if (const auto alive = weakSession.lock())
                alive->handleEvent(method, params);
        });

        // The set-up commands go out together; the browser handles them in order.
        const auto send = [&](const std::string& method, Json params, bool toBrowser = false) {
            // Counted before sending, so finish waits for every reply. The lambda captures by
            // reference and is used only inside setUp.
            ++unanswered;
            connection.send(method, std::move(params), toBrowser ? std::string() : session->sessionId,
                            [self = shared_from_this(), method](const Json&, const std::string& refused) {
                                if (self->ended)
                                    return;
                                if (! refused.empty())
                                    return self->end(method + ": " + refused);
                                if (--self->unanswered == 0)
                                    self->finish();
                            });
        };
        // Without Runtime.enable the browser never reports a binding call.
        send("Runtime.enable", {});
        // Document-start scripts only run in documents the Page domain watches.
        send("Page.enable", {});
        send("Runtime.addBinding", {{"name", nativeBindingName}});
        // The shim goes first because startScripts.front() is evaluated again below in the current
        // document. setup's own scripts are moved out and are gone from it afterwards.
        std::vector<std::string> startScripts {buildMessageShim(nativeBindingName, setup.trustedOrigin)};
        if (setup.developerToolsBlocked || setup.acceleratorKeysBlocked)
            startScripts.push_back(buildShortcutBlocker(setup.developerToolsBlocked, setup.acceleratorKeysBlocked));
        for (auto& script : setup.documentStartScripts)
            startScripts.push_back(std::move(script));
        for (const auto& script : startScripts)
            send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
        // The current document (the blank start page) gets the shim too.
        send("Runtime.evaluate", {{"expression", startScripts.front()}});
        // Before any navigation: a request that starts earlier carries the default user agent.
        if (! setup.userAgent.empty())
            send("Emulation.setUserAgentOverride", {{"userAgent", setup.userAgent}});
        Json patterns = Json::array();
        if (! setup.interceptedUrlPrefix.empty())
            patterns.push_back({{"urlPattern", setup.interceptedUrlPrefix + "*"}, {"requestStage", "Request"}});
        // Every document request, to keep the top frame on its origin (frames go on as they would).
        if (! setup.trustedOrigin.empty())
            patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
        if (! patterns.empty())
            send("Fetch.enable", {{"patterns", std::move(patterns)}});
        // A Browser-domain command, so it goes to the browser rather than to the page's session.
        if (! setup.clipboardOrigin.empty())
            send("Browser.grantPermissions",
                 {{"origin", setup.clipboardOrigin}, {"permissions", Json::array({"clipboardReadWrite", "clipboardSanitizedWrite"})}}, true);
    }

    // Developer tools count as blocked only once set-up has succeeded; the page's flag lets its
    // destructor lift the block again.
    void finish()
    {
        if (setup.developerToolsBlocked) {
            browser->setDeveloperToolsBlocked(true);
            page->blocksDeveloperTools = true;
        }
        end({});
    }
};

// The session's weak connection comes from shared_from_this, so it notices when the connection is
// gone. countOpening(1) is matched by the -1 in end.
void BrowserPage::openAsync(std::shared_ptr<Browser> browser, Setup setup, Callbacks callbacks, Deadline deadline, Opened done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto opening = std::make_shared<Opening>();
    opening->session = std::make_shared<Session>();
    opening->session->connection = browser->getConnection().shared_from_this();
    opening->session->interceptedUrlPrefix = setup.interceptedUrlPrefix;
    opening->session->trustedOrigin = setup.trustedOrigin;
    opening->session->callbacks = std::move(callbacks);
    opening->session->targetId = browser->takeStartTarget();
    opening->browser = std::move(browser);
    opening->setup = std::move(setup);
    opening->done = std::move(done);
    Browser::countOpening(1);

    // The timer holds the opening weakly: only the browser's pending replies keep it alive, and
    // the timer ends it if none answer in time.
    opening->deadline = std::make_unique<DeadlineTimer>(deadline, [weakOpening = std::weak_ptr<Opening>(opening)] {
        if (const auto alive = weakOpening.lock())
            alive->end(std::string("the browser did not ") + alive->step + " in time");
    });
    // A start target handed over by the browser skips creation and goes straight to attaching.
    if (opening->session->targetId.empty())
        opening->createTarget();
    else
        opening->attach();
}

// Answer is shared with the callback, so an answer arriving after the wait has given up writes
// into a live object that nobody reads.
std::unique_ptr<BrowserPage> BrowserPage::open(std::shared_ptr<Browser> browser, Setup setup, Callbacks callbacks, Deadline deadline,
                                               std::string& error)
{
    struct Answer {
        bool given = false;
        std::unique_ptr<BrowserPage> page;
        std::string error;
    };
    const auto answer = std::make_shared<Answer>();
    openAsync(std::move(browser), std::move(setup), std::move(callbacks), deadline,
              [answer](std::unique_ptr<BrowserPage> page, const std::string& failure) {
                  answer->given = true;
                  answer->page = std::move(page);
                  answer->error = failure;
              });
    // The opening ends by its deadline at the latest.
    runMessageLoopUntil([answer] { return answer->given; }, deadline + std::chrono::milliseconds(500));
    // With no answer, the page stays null and the error is this function's own.
    error = answer->given ? answer->error : "the browser did not open the page in time";
    return std::move(answer->page);
}

BrowserPage::BrowserPage(std::shared_ptr<Browser> owner, std::shared_ptr<Session> pageSession)
    : browser(std::move(owner)), session(std::move(pageSession))
{
}

// The developer-tools block is lifted before anything else, even when the connection is gone.
// exchange reads the counted flag and clears it.
BrowserPage::~BrowserPage()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (blocksDeveloperTools)
        browser->setDeveloperToolsBlocked(false);
    const bool counted = std::exchange(countedInBrowser, false);
    auto connection = session->connection.lock();
    if (connection == nullptr || session->targetId.empty())
        return;
    if (! session->sessionId.empty())
        connection->removeEventHandler(session->sessionId);
    // A target is parked only when it was counted, the browser asks for it back through
    // pageClosing, and a session was attached; otherwise it is closed.
    if (counted && browser->pageClosing() && ! session->sessionId.empty()) {
        // Parked for the next page: blank, and with this session's interception, scripts and user agent gone.
        connection->send("Page.navigate", {{"url", "about:blank"}}, session->sessionId);
        connection->send("Target.detachFromTarget", {{"sessionId", session->sessionId}});
        browser->parkTarget(session->targetId);
    } else {
        connection->send("Target.closeTarget", {{"targetId", session->targetId}});
    }
}

bool BrowserPage::isAlive() const
{
    return browser->isConnected();
}

// Replies that arrive after the session is gone are dropped, so done never runs for a destroyed
// page. An empty done yields an empty reply.
DevToolsConnection::Reply BrowserPage::guard(EvaluationDone done) const
{
    if (! done)
        return {};
    return [weakSession = std::weak_ptr<Session>(session), done = std::move(done)](const Json& result, const std::string& error) {
        if (! weakSession.expired())
            done(result, error);
    };
}

// With a trusted origin, the script runs in that origin's newest top-frame context; when there is
// none, done receives the error at once, inside this call, and nothing is sent. Without done, no
// value is requested at all.
void BrowserPage::evaluate(const std::string& script, EvaluationDone done, bool awaitPromise)
{
    const bool wantsValue = static_cast<bool>(done);
    Json params {{"expression", script}};
    if (! session->trustedOrigin.empty()) {
        const auto context = session->trustedContext();
        if (context == 0) {
            if (done)
                done(Json(), "no document of " + session->trustedOrigin);
            return;
        }
        params["contextId"] = context;
    }
    if (wantsValue) {
        params["returnByValue"] = true;
        params["awaitPromise"] = awaitPromise;
    }
    auto reply = guard(std::move(done));
    if (reply) {
        // A transport error comes first, then a thrown exception's description, its text, or the
        // word "exception"; otherwise the result's value, or null when it has none.
        reply = [reply](const Json& result, const std::string& error) {
            if (! error.empty())
                return reply(Json(), error);
            if (const auto thrown = result.find("exceptionDetails"); thrown != result.end())
                return reply(Json(), thrown->value("/exception/description"_json_pointer, thrown->value("text", std::string("exception"))));
            reply(result.value("/result/value"_json_pointer, Json()), {});
        };
    }
    browser->getConnection().send("Runtime.evaluate", std::move(params), session->sessionId, std::move(reply));
}

// Reaches only documents created later; the current document keeps running without it.
void BrowserPage::addDocumentStartScript(const std::string& script)
{
    browser->getConnection().send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session->sessionId);
}

void BrowserPage::navigate(const std::string& url)
{
    browser->getConnection().send("Page.navigate", {{"url", url}}, session->sessionId);
}

// A body is sent base64-encoded, and an empty one is left out.
void BrowserPage::fulfill(const std::string& requestId, int status, const std::string& reason, const std::vector<Header>& headers,
                          std::span<const std::uint8_t> body)
{
    Json headerList = Json::array();
    for (const auto& [name, value] : headers)
        headerList.push_back({{"name", name}, {"value", value}});
    Json params {{"requestId", requestId}, {"responseCode", status}, {"responsePhrase", reason}, {"responseHeaders", std::move(headerList)}};
    if (! body.empty())
        params["body"] = encodeBase64(body);
    browser->getConnection().send("Fetch.fulfillRequest", std::move(params), session->sessionId);
}

void BrowserPage::continueRequest(const std::string& requestId)
{
    browser->getConnection().send("Fetch.continueRequest", {{"requestId", requestId}}, session->sessionId);
}

void BrowserPage::answerDialog(bool accept, const std::string& promptText)
{
    Json params {{"accept", accept}};
    if (accept && ! promptText.empty())
        params["promptText"] = promptText;
    browser->getConnection().send("Page.handleJavaScriptDialog", std::move(params), session->sessionId);
}

// A zero or negative size is ignored.
void BrowserPage::setViewSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    browser->getConnection().send("Emulation.setDeviceMetricsOverride",
                                  {{"width", width}, {"height", height}, {"deviceScaleFactor", 0}, {"mobile", false}}, session->sessionId);
}

void BrowserPage::sendCommand(const std::string& method, Json params, EvaluationDone done)
{
    browser->getConnection().send(method, std::move(params), session->sessionId, guard(std::move(done)));
}

// Sent without a session id, so the browser itself handles it; replies are guarded like the page's
// own.
void BrowserPage::sendBrowserCommand(const std::string& method, Json params, EvaluationDone done)
{
    browser->getConnection().send(method, std::move(params), {}, guard(std::move(done)));
}

// Replaced in the session, which calls a copy on each event.
void BrowserPage::setEventObserver(EventObserver observer)
{
    session->observer = std::move(observer);
}

const std::string& BrowserPage::getTargetId() const
{
    return session->targetId;
}

}  // namespace korvex::webview
