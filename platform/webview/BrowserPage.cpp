#include "BrowserPage.h"

#include "Base64.h"

#include <juce_events/juce_events.h>

namespace korvex::webview {

namespace {

// The debugging binding behind postMessage. The shim takes it out of the page's globals.
constexpr const char* nativeBindingName = "__kxNativePost";

}  // namespace

std::string buildMessageShim(const std::string& bindingName)
{
    const Json name = bindingName;
    return "(() => {\n"
           "  const post = globalThis[" + name.dump() + "];\n"
           "  try { delete globalThis[" + name.dump() + "]; } catch (e) {}\n"
           "  if (typeof post !== 'function' || window !== window.top) return;\n"
           "  const webview = { postMessage(message) { post(typeof message === 'string' ? message : JSON.stringify(message)); } };\n"
           "  if (typeof window.chrome !== 'object' || window.chrome === null) window.chrome = {};\n"
           "  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });\n"
           "})();\n";
}

std::string buildShortcutBlocker(bool developerTools, bool accelerators)
{
    // Keys compared lower-case; "control" also means the command key.
    std::string script = "(() => {\n"
                         "  const shortcuts = [];\n";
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

struct BrowserPage::Session {
    std::weak_ptr<DevToolsConnection> connection;
    std::string targetId;
    std::string sessionId;
    std::string interceptedUrlPrefix;
    Callbacks callbacks;
    std::set<std::int64_t> topFrameContexts;  // execution contexts whose messages are delivered
    EventObserver observer;

    void handleEvent(const std::string& method, const Json& params)
    {
        handleOwnEvent(method, params);
        if (observer) {
            // A copy: the observer may replace itself.
            const auto current = observer;
            current(method, params);
        }
    }

    void handleOwnEvent(const std::string& method, const Json& params)
    {
        if (method == "Runtime.bindingCalled") {
            if (params.value("name", "") != nativeBindingName || ! topFrameContexts.contains(params.value("executionContextId", std::int64_t {0})))
                return;
            if (callbacks.onMessage)
                callbacks.onMessage(params.value("payload", ""));
        } else if (method == "Fetch.requestPaused") {
            const std::string requestId = params.value("requestId", "");
            const std::string url = params.value("/request/url"_json_pointer, std::string());
            if (callbacks.onRequest && url.rfind(interceptedUrlPrefix, 0) == 0)
                callbacks.onRequest(requestId, url);
            else if (const auto open = connection.lock())
                open->send("Fetch.continueRequest", {{"requestId", requestId}}, sessionId);
        } else if (method == "Runtime.executionContextCreated") {
            const auto& context = params.value("context", Json::object());
            const auto& data = context.value("auxData", Json::object());
            // The top frame's id is the target's id.
            if (data.value("isDefault", false) && data.value("frameId", "") == targetId)
                topFrameContexts.insert(context.value("id", std::int64_t {0}));
        } else if (method == "Runtime.executionContextDestroyed") {
            topFrameContexts.erase(params.value("executionContextId", std::int64_t {0}));
        } else if (method == "Runtime.executionContextsCleared") {
            topFrameContexts.clear();
        }
    }
};

std::unique_ptr<BrowserPage> BrowserPage::open(std::shared_ptr<Browser> browser, Setup setup, Callbacks callbacks, Deadline deadline,
                                               std::string& error)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& connection = browser->getConnection();
    auto session = std::make_shared<Session>();
    session->connection = connection.shared_from_this();
    session->interceptedUrlPrefix = setup.interceptedUrlPrefix;
    session->callbacks = std::move(callbacks);

    // Steps reply one after another; the first failure ends the opening.
    std::string failure;
    bool attached = false;
    const std::weak_ptr<Session> weakSession = session;

    session->targetId = browser->takeStartTarget();
    if (session->targetId.empty()) {
        bool created = false;
        connection.send("Target.createTarget", {{"url", "about:blank"}, {"newWindow", browser->hasWindow()}}, {},
                        [&, weakSession, weakConnection = session->connection](const Json& result, const std::string& refused) {
                            if (const auto alive = weakSession.lock()) {
                                alive->targetId = result.value("targetId", "");
                                failure = refused;
                                created = true;
                            } else if (const auto open = weakConnection.lock(); open && result.contains("targetId")) {
                                // The opening gave up before the browser answered: nobody will use this target.
                                open->send("Target.closeTarget", {{"targetId", result["targetId"]}});
                            }
                        });
        if (! runMessageLoopUntil([&] { return created; }, deadline) || ! failure.empty() || session->targetId.empty()) {
            error = failure.empty() ? "the browser did not open a page in time" : failure;
            return nullptr;
        }
    }

    std::unique_ptr<BrowserPage> page(new BrowserPage(browser, session));
    browser->pageOpened();
    page->countedInBrowser = true;
    connection.send("Target.attachToTarget", {{"targetId", session->targetId}, {"flatten", true}}, {},
                    [&, weakSession](const Json& result, const std::string& refused) {
                        if (const auto alive = weakSession.lock()) {
                            alive->sessionId = result.value("sessionId", "");
                            failure = refused;
                            attached = true;
                        }
                    });
    if (! runMessageLoopUntil([&] { return attached; }, deadline) || ! failure.empty() || session->sessionId.empty()) {
        error = failure.empty() ? "the browser did not attach the page in time" : failure;
        return nullptr;
    }
    connection.setEventHandler(session->sessionId, [weakSession](const std::string& method, const Json& params) {
        if (const auto alive = weakSession.lock())
            alive->handleEvent(method, params);
    });

    // The set-up commands go out together; the browser handles them in order.
    int unanswered = 0;
    const auto step = [&](const std::string& method, Json params, bool toBrowser = false) {
        ++unanswered;
        connection.send(method, std::move(params), toBrowser ? std::string() : session->sessionId,
                        [&, weakSession, method](const Json&, const std::string& refused) {
                            if (weakSession.expired())
                                return;
                            if (! refused.empty() && failure.empty())
                                failure = method + ": " + refused;
                            --unanswered;
                        });
    };
    // Without Runtime.enable the browser never reports a binding call.
    step("Runtime.enable", {});
    // Document-start scripts only run in documents the Page domain watches.
    step("Page.enable", {});
    step("Runtime.addBinding", {{"name", nativeBindingName}});
    std::vector<std::string> startScripts {buildMessageShim(nativeBindingName)};
    if (setup.developerToolsBlocked || setup.acceleratorKeysBlocked)
        startScripts.push_back(buildShortcutBlocker(setup.developerToolsBlocked, setup.acceleratorKeysBlocked));
    for (auto& script : setup.documentStartScripts)
        startScripts.push_back(std::move(script));
    for (const auto& script : startScripts)
        step("Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
    // The current document (the blank start page) gets the shim too.
    step("Runtime.evaluate", {{"expression", startScripts.front()}});
    // Before any navigation: a request that starts earlier carries the default user agent.
    if (! setup.userAgent.empty())
        step("Emulation.setUserAgentOverride", {{"userAgent", setup.userAgent}});
    if (! setup.interceptedUrlPrefix.empty())
        step("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", setup.interceptedUrlPrefix + "*"}, {"requestStage", "Request"}}})}});
    if (! setup.clipboardOrigin.empty())
        step("Browser.grantPermissions",
             {{"origin", setup.clipboardOrigin}, {"permissions", Json::array({"clipboardReadWrite", "clipboardSanitizedWrite"})}}, true);

    if (! runMessageLoopUntil([&] { return unanswered == 0; }, deadline) || ! failure.empty()) {
        error = failure.empty() ? "the browser did not set up the page in time" : failure;
        return nullptr;
    }
    if (setup.developerToolsBlocked) {
        browser->setDeveloperToolsBlocked(true);
        page->blocksDeveloperTools = true;
    }
    return page;
}

BrowserPage::BrowserPage(std::shared_ptr<Browser> owner, std::shared_ptr<Session> pageSession)
    : browser(std::move(owner)), session(std::move(pageSession))
{
}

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

DevToolsConnection::Reply BrowserPage::guard(EvaluationDone done) const
{
    if (! done)
        return {};
    return [weakSession = std::weak_ptr<Session>(session), done = std::move(done)](const Json& result, const std::string& error) {
        if (! weakSession.expired())
            done(result, error);
    };
}

void BrowserPage::evaluate(const std::string& script, EvaluationDone done)
{
    const bool wantsValue = static_cast<bool>(done);
    Json params {{"expression", script}};
    if (wantsValue) {
        params["returnByValue"] = true;
        params["awaitPromise"] = false;
    }
    auto reply = guard(std::move(done));
    if (reply) {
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

void BrowserPage::addDocumentStartScript(const std::string& script)
{
    browser->getConnection().send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session->sessionId);
}

void BrowserPage::navigate(const std::string& url)
{
    browser->getConnection().send("Page.navigate", {{"url", url}}, session->sessionId);
}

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

void BrowserPage::sendBrowserCommand(const std::string& method, Json params, EvaluationDone done)
{
    browser->getConnection().send(method, std::move(params), {}, guard(std::move(done)));
}

void BrowserPage::setEventObserver(EventObserver observer)
{
    session->observer = std::move(observer);
}

const std::string& BrowserPage::getTargetId() const
{
    return session->targetId;
}

}  // namespace korvex::webview
