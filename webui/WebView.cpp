#include "WebView.h"

#include "BindingScripts.h"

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

    const auto deadline = std::chrono::steady_clock::now() + options.creationTimeout;
    std::string error;
    auto browser = webview::Browser::acquire(settings, deadline, error);
    if (browser == nullptr)
        return;

    webview::BrowserPage::Setup setup;
    setup.userAgent = userAgent;
    setup.interceptedUrlPrefix = homeUri;
    setup.developerToolsBlocked = ! options.developerToolsEnabled;
    setup.acceleratorKeysBlocked = ! options.acceleratorKeysEnabled;
    setup.clipboardOrigin = homeUri.substr(0, homeUri.size() - 1);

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
    page = webview::BrowserPage::open(std::move(browser), std::move(setup), std::move(callbacks), deadline, error);
    if (page == nullptr)
        return;

    // Navigation starts once the caller's constructor has returned and every binding it makes is
    // registered for new documents: the commands reach the browser in the order they were sent.
    juce::MessageManager::callAsync([this, checker] {
        if (! *checker && page != nullptr)
            page->navigate(homeUri);
    });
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
    if (page == nullptr)
        return false;
    const std::string stub = buildBindingStub(name);
    page->addDocumentStartScript(stub);
    page->evaluate(stub);
    return true;
}

bool WebView::evaluateScript(const std::string& script, ScriptCompletion completion)
{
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

void WebView::setViewSize(int width, int height)
{
    if (page != nullptr && ! page->getBrowser().hasWindow())
        page->setViewSize(width, height);
}

}  // namespace korvex
