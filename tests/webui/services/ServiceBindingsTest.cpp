// The thirteen service bindings through the page: outbound requests against a real server on loopback,
// credentials in a real keyring, cookies and history of the real browser, addresses handed to a
// stand-in xdg-open, the process log and its export, and key presses and drags in the plug-in's window
// on a real X server.

#include "LoopbackHttpServer.h"
#include "ServicePageFixture.h"
#include "ServiceTestEnvironment.h"

#include "../browser/PageHarness.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <support/CredentialStore.h>
#include <support/Logger.h>
#include <webui/IntegrationAudioProcessorEditor.h>
#include <webui/ServiceBindings.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fstream>
#include <thread>
#include <tuple>
#include <utility>

namespace korvex::test {

namespace {

using ServicePage = ServicePageFixture;

Json resolved(Json value)
{
    return {{"resolved", std::move(value)}};
}

Json rejected(const std::string& text)
{
    return {{"rejected", text}};
}

std::string jsText(const std::string& text)
{
    return Json(text).dump();
}

std::string readAllLogs()
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(defaultLogDirectory())) {
        std::ifstream file(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return all;
}

// A form body as any server reads it: name=value pairs split at "&", "+" for a space, %XX escapes.
std::vector<std::pair<std::string, std::string>> decodeForm(const std::string& body)
{
    const auto decode = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+')
                out += ' ';
            else if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            else
                out += text[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (! body.empty() && start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const auto equals = pair.find('=');
        pairs.emplace_back(decode(pair.substr(0, equals)), equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return pairs;
}

}  // namespace

TEST_F(ServicePage, ProxyPostsJsonAndFormBodiesAndAnswersWithTheResponse)
{
    LoopbackHttpServer server;
    const std::string origin = server.origin();

    // The address's own query stays in the address; the body is the value's compact JSON.
    EXPECT_EQ(call("__proxyPostRequest__('" + origin + "/json?keep=1&b=%2F', {b: 1, a: 'é \"q\"', n: null, list: [1.5, true]}, false)"),
              resolved({{"body", "answer to /json?keep=1&b=%2F"}, {"status", 200}}));
    EXPECT_EQ(call("__proxyPostRequest__('" + origin + "/form', {name: 'a b&c=d', count: 5, accent: 'é', empty: ''}, true)"),
              resolved({{"body", "answer to /form"}, {"status", 200}}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/json?keep=1&b=%2F");
    EXPECT_EQ(requests[0].valuesOf("content-type"), std::vector<std::string> {"application/json"});
    EXPECT_EQ(requests[0].body, R"({"b": 1, "a": "\u00e9 \"q\"", "n": null, "list": [1.5, true]})");

    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/form");
    EXPECT_EQ(requests[1].valuesOf("content-type"), std::vector<std::string> {"application/x-www-form-urlencoded"});
    // Members in order; one that is not a string goes as an empty value.
    const std::vector<std::pair<std::string, std::string>> form {{"name", "a b&c=d"}, {"count", ""}, {"accent", "é"}, {"empty", ""}};
    EXPECT_EQ(decodeForm(requests[1].body), form) << requests[1].body;
}

TEST_F(ServicePage, ProxyAnswersEveryStatusWithABodyButRejectsAnEmptyOneAndResolvesNullWithoutAConnection)
{
    LoopbackHttpServer server;
    const struct {
        std::string url;
        Json outcome;
    } cases[] = {
        {server.origin() + "/status/404", resolved({{"body", "answer 404"}, {"status", 404}})},
        {server.origin() + "/status/500", resolved({{"body", "answer 500"}, {"status", 500}})},
        {server.origin() + "/status/204", rejected("Failed to read device code endpoint")},
        {"http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unusedPort()) + "/", resolved(nullptr)},
        // Only the web: never a local file.
        {"file:///etc/hostname", resolved(nullptr)},
    };
    for (const auto& [url, outcome] : cases)
        EXPECT_EQ(call("__proxyPostRequest__(" + jsText(url) + ", {}, false)"), outcome) << url;
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ServicePage, ProxyArgumentErrorsRejectAndSendNothing)
{
    LoopbackHttpServer server;
    const std::string url = jsText(server.origin() + "/never");
    const std::pair<std::string, const char*> cases[] = {
        {"__proxyPostRequest__(" + url + ", {a: 'b'}, 'yes')", "Value is not a bool"},
        {"__proxyPostRequest__(" + url + ", ['a', 'b'], true)", "This value is not an object"},
        {"__proxyPostRequest__(" + url + ", 'text', true)", "This value is not an object"},
        {"__proxyPostRequest__(42, {}, false)", "Value is not a string"},
        {"__proxyPostRequest__(" + url + ", {})", "Invalid arguments"},
        {"__proxyPostRequest__()", "Invalid arguments"},
    };
    for (const auto& [expression, text] : cases)
        EXPECT_EQ(call(expression), rejected(text)) << expression;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServicePage, AnswersOfJobsStillRunningWhenTheWindowClosesAreDropped)
{
    LoopbackHttpServer server;
    // The editor's own bindings, called as the page calls them, each answering into a record.
    std::vector<std::string> answered;
    const auto answerAs = [&answered](std::string name) {
        return [&answered, name](const BindingValue&, const std::string&) { answered.push_back(name); };
    };
    // With the window open, a worker's answer arrives.
    makeGetAuthCredentialsBinding(*editor)(BindingValue(), answerAs("read while open"));
    ASSERT_TRUE(waitFor([&] { return ! answered.empty(); }));
    answered.clear();
    const auto openerRunsBefore = openerRuns().size();

    // A request the server holds for a while, and two quick jobs. The message loop does not run until
    // the window has closed: whatever the jobs answer is queued by then.
    makeProxyPostRequestBinding(*editor)(BindingValue::array({server.origin() + "/slow", BindingValue::object(), false}), answerAs("proxy"));
    makeGetAuthCredentialsBinding(*editor)(BindingValue(), answerAs("read"));
    makeSaveLogsToDiskBinding(*editor)(BindingValue::array({"closing.zip"}), answerAs("save"));
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; server.requests().empty() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requests().size(), 1u);
    // Closing waits for the running jobs; their answers then find no window.
    editor.reset();
    waitFor([] { return false; }, 500ms);
    EXPECT_EQ(answered, std::vector<std::string> {});
    // Nor is the saved archive shown for a window that is gone.
    EXPECT_EQ(openerRuns().size(), openerRunsBefore);
}

TEST_F(ServicePage, CredentialsRoundTripUnderTheFixedIdentityAndNeverReachTheLog)
{
    const std::string secret = R"({"access_token":"kvx-access-Gr\u00fc\u00dfe-4711","refresh_token":"kvx-refresh-0815"})";
    const std::string longest(1280, 'x');  // 2560 bytes once every "x" becomes a two-byte "é" below

    EXPECT_EQ(call("__getAuthCredentials__()"), rejected(std::string(noCredentialMessage)));
    EXPECT_EQ(call("__storeAuthCredentials__(" + jsText(secret) + ")"), resolved(nullptr));
    EXPECT_EQ(call("__getAuthCredentials__()"), resolved(secret));

    // The entry is the one every other reader of the identity finds (the asset download, for one).
    CredentialError error;
    EXPECT_EQ(readCredential(credentialPackage, credentialService, credentialUser, error), secret);
    EXPECT_EQ(error.errorKind, CredentialError::none);

    // Over the limit: refused, and the stored one stays.
    EXPECT_EQ(call("__storeAuthCredentials__('x'.repeat(2561))"), rejected("Password too long."));
    EXPECT_EQ(call("__getAuthCredentials__()"), resolved(secret));
    EXPECT_EQ(call("__storeAuthCredentials__('é'.repeat(1280))"), resolved(nullptr));
    EXPECT_EQ(call("__getAuthCredentials__()").value("/resolved"_json_pointer, std::string()).size(), 2560u);
    EXPECT_EQ(call("__storeAuthCredentials__(" + jsText(secret) + ")"), resolved(nullptr));

    EXPECT_EQ(call("__storeAuthCredentials__()"), rejected("Invalid arguments"));
    EXPECT_EQ(call("__storeAuthCredentials__(42)"), rejected("Value is not a string"));

    const std::string logs = readAllLogs();
    EXPECT_NE(logs.find("Setting WebView userAgent string"), std::string::npos) << "not the process log";
    for (const char* part : {"kvx-access", "kvx-refresh", "access_token"})
        EXPECT_EQ(logs.find(part), std::string::npos) << part;
}

TEST_F(ServicePage, ClearingCookiesEmptiesThePagesCookies)
{
    EXPECT_EQ(runInPage(view(), "document.cookie = 'session=abc; max-age=3600'; document.cookie"), "session=abc");
    EXPECT_EQ(call("__clearCookies__()"), resolved(true));
    EXPECT_EQ(runInPage(view(), "document.cookie"), "");
}

TEST_F(ServicePage, NavigationAvailabilityFollowsThePagesHistory)
{
    const auto availability = [&](bool back, bool forward) { return resolved({{"canGoBack", back}, {"canGoForward", forward}}); };
    EXPECT_EQ(call("__getNavigationAvailability__()"), availability(false, false));
    runInPage(view(), "history.pushState({}, '', '/second'); 0");
    EXPECT_EQ(call("__getNavigationAvailability__()"), availability(true, false));
    runInPage(view(), "new Promise((done) => { window.addEventListener('popstate', done, {once: true}); history.back(); })");
    EXPECT_EQ(call("__getNavigationAvailability__()"), availability(false, true));

    // The next window may get this one's browser page back: it starts with a history of its own.
    TearDown();
    SetUp();
    EXPECT_EQ(call("__getNavigationAvailability__()"), availability(false, false));
}

TEST_F(ServicePage, TheBaseUrlIsThePagesOwnOriginWithoutATrailingSlash)
{
    const Json origin = runInPage(view(), "location.origin");
    EXPECT_EQ(origin, "https://app.korvex.invalid");
    EXPECT_EQ(call("__getBaseUrlForNativeFetch__()"), resolved(origin));
}

TEST_F(ServicePage, ExternalAddressesReachXdgOpenAsOneUnexpandedArgument)
{
    const auto marker = testHome() / "shell-ran";
    const std::string m = marker.string();
    const std::string hostile = "https://example.com/a b?q=$(touch " + m + ")&r=`touch " + m + "`;touch " + m + "|tee " + m + " 'x' \"y\" * ~ ${HOME} \\";
    const std::string mail = "mailto:support@example.com?subject=Logs&body=see attached";
    const auto before = openerRuns().size();

    const std::pair<std::string, Json> refused[] = {
        {"__openInExternalBrowser__('file:///etc/passwd')", resolved(false)},
        {"__openInExternalBrowser__('--help')", resolved(false)},
        {"__openInExternalBrowser__()", rejected("Invalid arguments")},
        {"__openInExternalBrowser__(42)", rejected("Invalid arguments")},
    };
    for (const auto& [expression, outcome] : refused)
        EXPECT_EQ(call(expression), outcome) << expression;

    EXPECT_EQ(call("__openInExternalBrowser__(" + jsText(hostile) + ")"), resolved(true));
    EXPECT_EQ(call("__openInExternalBrowser__(" + jsText(mail) + ", 'ignored')"), resolved(true));
    // xdg-open runs detached: its record may come a little after the answer.
    ASSERT_TRUE(waitFor([&] { return openerRuns().size() >= before + 2; }, 30s));
    const auto all = openerRuns();
    std::vector<std::vector<std::string>> runs(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    std::sort(runs.begin(), runs.end());  // the two openers may finish in either order
    const std::vector<std::vector<std::string>> expected {{hostile}, {mail}};
    EXPECT_EQ(runs, expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ServicePage, PageMessagesGoToTheProcessLogAtTheirLevel)
{
    const std::pair<const char*, const char*> levels[] = {
        {"info", "[info] page says {} at info"},
        {"warn", "[warning] page says {} at warn"},
        {"error", "[error] page says {} at error"},
        {"debug", "[info] page says {} at debug"},
    };
    for (const auto& [level, line] : levels) {
        EXPECT_EQ(call(std::string("__log__('page says {} at ") + level + "', '" + level + "')"), resolved(nullptr));
        EXPECT_NE(readAllLogs().find(line), std::string::npos) << line;
    }
    EXPECT_EQ(call("__log__('only a message')"), rejected("Invalid arguments"));
    EXPECT_EQ(call("__log__('message', 3)"), rejected("Invalid arguments"));
    EXPECT_EQ(readAllLogs().find("only a message"), std::string::npos);
}

TEST_F(ServicePage, SavingLogsWritesTheArchiveToDownloadsAndShowsIt)
{
    const auto downloads = testHome() / "Downloads";
    std::filesystem::create_directories(downloads);
    const auto before = openerRuns().size();

    EXPECT_EQ(call("__saveLogsToDisk__('support.zip')"), resolved(true));
    juce::ZipFile archive(juce::File((downloads / "support.zip").string()));
    std::vector<std::string> entries;
    for (int i = 0; i < archive.getNumEntries(); ++i)
        entries.push_back(archive.getEntry(i)->filename.toStdString());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "support.zip/log.txt"), entries.end()) << testing::PrintToString(entries);
    // No file manager answers on this session bus: its folder is opened instead.
    ASSERT_TRUE(waitFor([&] { return openerRuns().size() > before; }, 30s));
    EXPECT_EQ(openerRuns().back(), std::vector<std::string> {downloads.string()});

    EXPECT_EQ(call("__saveLogsToDisk__('../outside.zip')"), resolved(false));
    EXPECT_FALSE(std::filesystem::exists(testHome() / "outside.zip"));
    EXPECT_EQ(call("__saveLogsToDisk__()"), rejected("Invalid arguments"));
    EXPECT_EQ(call("__saveLogsToDisk__(7)"), rejected("Invalid arguments"));
}

TEST_F(ServicePage, KeyAndDragArgumentsAreCheckedAndNothingHappensWithoutAWindow)
{
    ASSERT_EQ(editor->getPeer(), nullptr);
    const std::pair<const char*, Json> cases[] = {
        {"__sendSpaceKeyEvent__()", resolved(nullptr)},
        {"__sendBackspaceKeyEvent__('ignored')", resolved(nullptr)},
        {"__sendCtrlKeyEvent__('c')", resolved(nullptr)},
        {"__sendCtrlKeyEvent__('')", rejected("Invalid key event key")},
        {"__sendCtrlKeyEvent__('ab')", rejected("Invalid key event key")},
        {"__sendCtrlKeyEvent__('é')", rejected("Invalid key event key")},
        {"__sendCtrlKeyEvent__(1)", rejected("Invalid arguments")},
        {"__sendCtrlKeyEvent__('a', 'b')", rejected("Invalid arguments")},
        {"__sendCtrlKeyEvent__()", rejected("Invalid arguments")},
        {"__performDrag__('text', '')", resolved(false)},
        {"__performDrag__('', '')", resolved(false)},
        {"__performDrag__('text')", rejected("Invalid arguments")},
        {"__performDrag__('text', 1)", rejected("Invalid arguments")},
    };
    for (const auto& [expression, outcome] : cases)
        EXPECT_EQ(call(expression), outcome) << expression;
}

namespace {

// The host's side of the plug-in window on the run's X server: a top-level window of the test's own
// connection with the editor embedded in it, as a host embeds a plug-in view; or embedded one level
// further down, in a container window of the top-level one, as hosts that frame the view do.
class HostWindow {
public:
    explicit HostWindow(juce::Component& editor, bool inContainer = false) : editor(editor)
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0);
        const ::Window parent = inContainer ? XCreateSimpleWindow(display, window, 0, 0, 640, 480, 0, 0, 0) : window;
        XMapWindow(display, parent);
        XMapWindow(display, window);
        XSync(display, False);
        editor.setBounds(0, 0, 640, 480);
        editor.setVisible(true);
        editor.addToDesktop(0, reinterpret_cast<void*>(parent));
    }
    ~HostWindow()
    {
        editor.removeFromDesktop();
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    // The plug-in's own window, once the X server shows it.
    ::Window pluginWindow()
    {
        auto* peer = editor.getPeer();
        if (display == nullptr || peer == nullptr)
            return 0;
        const auto id = reinterpret_cast<::Window>(peer->getNativeHandle());
        const bool viewable = waitFor([&] {
            XWindowAttributes attributes {};
            return XGetWindowAttributes(display, id, &attributes) != 0 && attributes.map_state == IsViewable;
        });
        return viewable ? id : 0;
    }

    Display* connection() { return display; }
    // The host's top-level window.
    ::Window hostWindow() const { return window; }

private:
    juce::Component& editor;
    Display* display = nullptr;
    ::Window window = 0;
};

}  // namespace

TEST_F(ServicePage, KeyPressesArriveWhereTheHostHandlesKeys)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no Xvfb";
    // The host's key handler sits on its top-level window in both: once the window the plug-in is
    // embedded in, once an ancestor of it.
    for (const bool inContainer : {false, true}) {
        SCOPED_TRACE(inContainer ? "embedded in a container of the host's window" : "embedded in the host's window");
        HostWindow host(*editor, inContainer);
        const ::Window plugin = host.pluginWindow();
        ASSERT_NE(plugin, 0u);
        Display* observer = host.connection();
        XSelectInput(observer, host.hostWindow(), KeyPressMask);
        XSelectInput(observer, plugin, KeyPressMask);
        XSync(observer, False);

        EXPECT_EQ(call("__sendSpaceKeyEvent__()"), resolved(nullptr));
        EXPECT_EQ(call("__sendBackspaceKeyEvent__()"), resolved(nullptr));
        EXPECT_EQ(call("__sendCtrlKeyEvent__('c')"), resolved(nullptr));
        EXPECT_EQ(call("__sendCtrlKeyEvent__('V')"), resolved(nullptr));
        EXPECT_EQ(call("__sendCtrlKeyEvent__('ab')"), rejected("Invalid key event key"));

        // Each press as its window, its key symbol (unshifted) and whether Control was down. The
        // plug-in's own window gets none: it would hand them back to the page.
        std::vector<std::tuple<::Window, KeySym, bool>> presses;
        waitFor([&] {
            XSync(observer, False);
            while (XPending(observer) > 0) {
                XEvent event;
                XNextEvent(observer, &event);
                if (event.type == KeyPress && event.xkey.send_event)
                    presses.emplace_back(event.xkey.window, XLookupKeysym(&event.xkey, 0), (event.xkey.state & ControlMask) != 0);
            }
            return presses.size() >= 6;
        }, 10s);
        const ::Window h = host.hostWindow();
        const std::vector<std::tuple<::Window, KeySym, bool>> expected {
            {h, XK_space, false}, {h, XK_BackSpace, false}, {h, XK_Control_L, false}, {h, XK_c, true}, {h, XK_Control_L, false}, {h, XK_v, true},
        };
        EXPECT_EQ(presses, expected);
    }
}

TEST_F(ServicePage, ADragOfTextStartsFromThePluginWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no Xvfb";
    HostWindow host(*editor);
    const ::Window plugin = host.pluginWindow();
    ASSERT_NE(plugin, 0u);
    Display* observer = host.connection();

    EXPECT_EQ(call("__performDrag__('', 'ignored')"), resolved(false));
    EXPECT_EQ(XGetSelectionOwner(observer, XInternAtom(observer, "XdndSelection", False)), None);

    EXPECT_EQ(call("__performDrag__('dragged text \u00e9', 'ignored')"), resolved(true));
    // The drag is offered by the plug-in's window, as plain text.
    XSync(observer, False);
    EXPECT_EQ(XGetSelectionOwner(observer, XInternAtom(observer, "XdndSelection", False)), plugin);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(observer, plugin, XInternAtom(observer, "XdndTypeList", False), 0, 16, False, XA_ATOM, &type, &format, &count,
                                 &remaining, &data),
              Success);
    std::vector<std::string> types;
    for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(observer, reinterpret_cast<Atom*>(data)[i]);
        types.emplace_back(name);
        XFree(name);
    }
    if (data != nullptr)
        XFree(data);
    EXPECT_EQ(types, std::vector<std::string> {"text/plain"});
}

}  // namespace korvex::test
