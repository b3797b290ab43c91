#include "WebView.h"

#include "BindingScripts.h"

#include <support/Logger.h>
#include <webview/DefaultBrowser.h>
#include <webview/ProfileFolder.h>

#include <juce_events/juce_events.h>

namespace korvex {

namespace {

// The origin's host name: between "://" and the next "/" (port included, when there is one).
std::string hostOf(const std::string& uri)
{
    const auto start = uri.find("://");
    if (start == std::string::npos)
        return {};
    const auto end = uri.find('/', start + 3);
    return uri.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

}  // namespace

std::filesystem::path hostProfileFolder()
{
    const auto host = juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFileName();
    const auto appData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getFullPathName();
    return webview::defaultProfileFolder(appData.toStdString(), host.toStdString());
}

std::vector<webview::BrowserPage::Header> buildResourceHeaders(const std::string& mimeType, const std::string& userAgent)
{
    std::vector<webview::BrowserPage::Header> headers {
        {"Content-Type", mimeType},
        {"Cache-Control", "no-store"},
        {"Access-Control-Allow-Origin", "*"},
    };
    if (! userAgent.empty())
        headers.emplace_back("User-Agent", userAgent);
    return headers;
}

WebView::WebView(Options options)
    : homeUri(std::move(options.homeUri)), userAgent(std::move(options.userAgent)), resourceFetcher(std::move(options.resourceFetcher))
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (homeUri.empty() || homeUri.back() != '/')
        homeUri += '/';

    auto settings = std::move(options.browser);
    if (settings.profileFolder.empty())
        settings.profileFolder = webview::placeProfileFolder(settings, hostProfileFolder());
    // The front end's host is answered here; the browser must never look it up.
    if (const auto host = hostOf(homeUri); ! host.empty())
        settings.blockedHosts.push_back(host);

    // Without an executable there is nothing to wait for: the no-browser state starts at once.
    if (webview::findChromiumExecutable(settings).empty()) {
        state = State::noBrowser;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.creationTimeout;

    webview::BrowserPage::Setup setup;
    setup.userAgent = userAgent;
    setup.interceptedUrlPrefix = homeUri;
    setup.developerToolsBlocked = ! options.developerToolsEnabled;
    setup.acceleratorKeysBlocked = ! options.acceleratorKeysEnabled;
    setup.clipboardOrigin = homeUri.substr(0, homeUri.size() - 1);
    // The bindings hand out credentials, the proxy and the log: only the page's own documents get them.
    setup.trustedOrigin = setup.clipboardOrigin;

    // The page's events reach this WebView only while it exists.
    webview::BrowserPage::Callbacks callbacks;
    const DeletionChecker checker = deleted;
    callbacks.onMessage = [this, checker](std::string text) {
        if (! *checker)
            invokeBinding(text);
    };
    callbacks.onRequest = [this, checker](const std::string& requestId, const std::string& url) {
        if (! *checker)
            answerRequest(requestId, url);
    };
    callbacks.onForeignMessage = [](const std::string& origin) {
        logging::warn("Ignored a native call from a document of another origin: " + (origin.empty() ? std::string("(none)") : origin));
    };
    callbacks.onDialog = [this, checker](const webview::JavaScriptDialog& dialog) {
        if (! *checker)
            showDialog(dialog);
    };
    // A link or redirect out of the page opens in the user's browser; the page stays where it is.
    callbacks.onNavigationAway = [](const std::string& url) {
        const bool opened = webview::openInDefaultBrowser(url);
        // Only the origin: the rest of an address may carry a sign-in code.
        const auto scheme = url.substr(0, url.find(':'));
        logging::info(std::string(opened ? "Opened a page of " : "Did not open a page of ") + scheme + "://" + hostOf(url) + " outside the plug-in");
    };
    // The host's thread goes on at once; the page comes when the browser has answered, or never.
    webview::Browser::acquireAsync(
        settings, deadline,
        [this, checker, deadline, setup = std::move(setup), callbacks = std::move(callbacks)](std::shared_ptr<webview::Browser> browser,
                                                                                          const std::string& error) mutable {
            if (*checker)
                return;
            if (browser == nullptr)
                return giveUp(error);
            webview::BrowserPage::openAsync(std::move(browser), std::move(setup), std::move(callbacks), deadline,
                                            [this, checker](std::unique_ptr<webview::BrowserPage> opened, const std::string& failure) {
                                                if (*checker)
                                                    return;  // the page closes with opened
                                                if (opened == nullptr)
                                                    return giveUp(failure);
                                                pageOpened(std::move(opened));
                                            });
        });
}

std::string WebView::ownDocumentsOnly(const std::string& script) const
{
    // Documents of other origins never see the page's functions (nor could they reach them).
    return "if (location.origin === " + webview::Json(homeUri.substr(0, homeUri.size() - 1)).dump() + ") {\n" + script + "\n}";
}

void WebView::pageOpened(std::unique_ptr<webview::BrowserPage> opened)
{
    page = std::move(opened);
    state = State::ready;
    // Everything bound while the browser started goes into every document from now on.
    for (const auto& binding : bindings)
        page->addDocumentStartScript(ownDocumentsOnly(buildBindingStub(binding.first)));
    for (const auto& script : std::exchange(pageScripts, {}))
        page->addDocumentStartScript(ownDocumentsOnly(script));
    if (viewWidth > 0 && viewHeight > 0)
        setViewSize(viewWidth, viewHeight);
    page->navigate(homeUri);
    for (auto& listener : std::exchange(readyListeners, {}))
        listener();
}

void WebView::giveUp(const std::string&)
{
    // The window stays dark; like a missing browser, this is not reported.
    state = State::noBrowser;
    readyListeners.clear();
    pageScripts.clear();
}

void WebView::whenPageOpens(std::function<void()> listener)
{
    if (state == State::ready)
        listener();
    else if (state == State::starting)
        readyListeners.push_back(std::move(listener));
}

WebView::~WebView()
{
    JUCE_ASSERT_MESSAGE_THREAD
    *deleted = true;
    page.reset();
}

bool WebView::bind(const std::string& name, BindingCallback callback)
{
    bindings.insert_or_assign(name, std::move(callback));
    if (state == State::starting)
        return true;  // its stub goes into the page's documents once the page opens
    if (page == nullptr)
        return false;
    const std::string stub = ownDocumentsOnly(buildBindingStub(name));
    page->addDocumentStartScript(stub);
    page->evaluate(stub);
    return true;
}

bool WebView::addPageScript(const std::string& script)
{
    if (state == State::starting) {
        pageScripts.push_back(script);
        return true;
    }
    if (page == nullptr)
        return false;
    const std::string ownScript = ownDocumentsOnly(script);
    page->addDocumentStartScript(ownScript);
    page->evaluate(ownScript);
    return true;
}

bool WebView::evaluateScript(const std::string& script, ScriptCompletion completion)
{
    if (state == State::starting) {
        // No document of the page exists yet, so there is nothing the script could reach.
        if (completion)
            completion(webview::Json(), "the page has not opened yet");
        return true;
    }
    if (page == nullptr)
        return false;
    page->evaluate(script, std::move(completion));
    return true;
}

BindingCompletion WebView::makeCompletion(std::int64_t callId)
{
    return [this, checker = DeletionChecker(deleted), callId](const BindingValue& result, const std::string& error) {
        if (*checker)
            return;  // the browser is gone; nobody waits for this answer
        evaluateScript(error.empty() ? buildResolveScript(callId, result) : buildRejectScript(callId, error));
    };
}

void WebView::invokeBinding(const std::string& message)
{
    const auto call = parseBindingCall(message);
    if (! call)
        return;
    const auto binding = bindings.find(call->name);
    if (binding == bindings.end())
        return;  // the page's promise stays pending

    const std::int64_t callId = call->callId;
    const BindingValue& arguments = call->arguments;
    const DeletionChecker checker = deleted;
    // A copy: the binding may rebind its own name.
    const BindingCallback callback = binding->second;
    try {
        callback(arguments, makeCompletion(callId));
    } catch (const std::exception& exception) {
        if (! *checker)
            evaluateScript(buildRejectScript(callId, exception.what()));
    } catch (...) {
        // Not a standard exception: nothing to tell the page, but it never leaves the handler either.
    }
}

void WebView::answerRequest(const std::string& requestId, const std::string& url)
{
    // The request path: the origin's trailing "/" becomes the path's first character.
    const std::string path = url.substr(homeUri.size() - 1);
    std::optional<Options::Resource> resource;
    try {
        if (resourceFetcher)
            resource = resourceFetcher(path);
    } catch (const std::exception&) {
        // No answer could be made: the browser handles the request as it would without us.
        page->continueRequest(requestId);
        return;
    }
    if (resource)
        page->fulfill(requestId, 200, "OK", buildResourceHeaders(resource->mimeType, userAgent), resource->data);
    else
        page->fulfill(requestId, 404, "Not Found", {}, {});
}

void WebView::showDialog(const webview::JavaScriptDialog& dialog)
{
    const DeletionChecker checker = deleted;
    DialogAnswer answer = [this, checker](bool accept, const std::string& promptText) {
        if (! *checker && page != nullptr)
            page->answerDialog(accept, promptText);
    };
    if (dialogHandler)
        dialogHandler(dialog, std::move(answer));
    else
        answer(dialog.type == "alert" || dialog.type == "beforeunload", {});
}

void WebView::setViewSize(int width, int height)
{
    viewWidth = width;
    viewHeight = height;
    if (page != nullptr && ! page->getBrowser().hasWindow())
        page->setViewSize(width, height);
}

}  // namespace korvex
