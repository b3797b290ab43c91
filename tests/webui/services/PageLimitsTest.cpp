// What a page cannot make the plug-in do, tried through the real page with the plug-in's own resource
// server and bindings: start a command other than xdg-open with one web address, read a file beside its
// assets or its captures, reach a local file through a proxied request, write an archive outside the
// download folder, or have a secret it sends written to the process log.

#include "LoopbackHttpServer.h"
#include "ServicePageFixture.h"
#include "ServiceTestEnvironment.h"

#include "../browser/PageHarness.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <support/Logger.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <juce_core/juce_core.h>

#include <cctype>
#include <fstream>

namespace korvex::test {

namespace {

namespace fs = std::filesystem;

class LimitedPage : public ServicePageFixture {
protected:
    // The body of a request the page makes to its own origin, as text ("" for a 404).
    std::string fetchText(const std::string& path)
    {
        const Json text = runInPage(view(), "fetch(" + Json(path).dump() + ").then((r) => r.ok ? r.text() : '')");
        return text.is_string() ? text.get<std::string>() : "(no answer)";
    }
};

Json resolved(Json value)
{
    return {{"resolved", std::move(value)}};
}

std::string jsText(const std::string& text)
{
    return Json(text).dump();
}

// Every byte but letters and digits as %XX.
std::string percentEncoded(const std::string& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readAllLogs()
{
    std::string all;
    for (const auto& entry : fs::directory_iterator(defaultLogDirectory()))
        all += readFile(entry.path());
    return all;
}

}  // namespace

// The resource server's external route reaches xdg-open like the binding does: only web and mail
// addresses, each as one argument that no shell reads.
TEST_F(LimitedPage, TheExternalRouteHandsXdgOpenOneWebAddressAndNothingElse)
{
    const auto marker = testHome() / "external-route-ran";
    const std::string m = marker.string();
    const std::string hostile = "https://example.com/?q=$(touch " + m + ")&r=`touch " + m + "`;touch " + m + "|tee " + m + " 'x' \"y\" ${HOME} \\";
    const auto before = openerRuns().size();

    for (const std::string& address : {std::string("file:///etc/passwd"), std::string("--help"), std::string("javascript:alert(1)"),
                                       "https://example.com/\n touch " + m, hostile}) {
        // Whatever the address, the page gets its index page back.
        EXPECT_NE(fetchText("/_external/" + percentEncoded(address)).find("<title>Korvex</title>"), std::string::npos)
            << address;
    }
    // The refused addresses were turned down before the last one was handed over.
    ASSERT_TRUE(waitFor([&] { return openerRuns().size() > before; }, 30s));
    waitFor([] { return false; }, 500ms);
    const auto all = openerRuns();
    EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), std::vector<std::vector<std::string>> {{hostile}});
    EXPECT_FALSE(fs::exists(marker));
}

// The plug-in's own files sit beside the asset folder (its module) and beside the captures folder (the
// process log): no spelling of a path reaches them.
TEST_F(LimitedPage, NoRequestPathReadsAFileBesideTheAssetsOrTheCaptures)
{
    const std::string module = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileName().toStdString();
    ASSERT_NE(readAllLogs().find("Setting WebView userAgent string"), std::string::npos);
    for (const std::string& path : {"/../x86_64-linux/" + module, "/%2e%2e/x86_64-linux/" + module, "/..%2Fx86_64-linux%2F" + module,
                                    "/assets/..%2F..%2Fx86_64-linux%2F" + module, "/..\\x86_64-linux\\" + module, std::string("/_capture/..%2Flogs%2Flog.txt"),
                                    std::string("/_capture/%2E%2E%2Flogs%2Flog.txt"), std::string("/_capture/..")}) {
        const std::string body = fetchText(path);
        EXPECT_EQ(body.find("ELF"), std::string::npos) << path;
        EXPECT_EQ(body.find("Setting WebView userAgent string"), std::string::npos) << path;
    }
}

// Only web addresses leave through the proxy, and a web server cannot send it on to a local file.
TEST_F(LimitedPage, AProxiedRequestReachesNoLocalFileEvenWhenRedirected)
{
    LoopbackHttpServer server;
    const auto local = testHome() / "local-secret.txt";
    std::ofstream(local) << "local file contents";
    const std::string fileAddress = "file://" + local.string();

    // A redirect to the web is followed, so the refusal below is the redirect's target being a file.
    EXPECT_EQ(call("__proxyPostRequest__(" + jsText(server.origin() + "/redirect?" + server.origin() + "/landed") + ", {}, false)"),
              resolved({{"body", "answer to /landed"}, {"status", 200}}));
    for (const std::string& address : {fileAddress, " " + fileAddress, "FILE://" + local.string(), server.origin() + "/redirect?" + fileAddress}) {
        const Json answer = call("__proxyPostRequest__(" + jsText(address) + ", {}, false)");
        EXPECT_EQ(answer.dump().find("local file contents"), std::string::npos) << address << ": " << answer.dump();
    }
    fs::remove(local);
}

// Without a Downloads folder the archive goes to the home folder, where a shell's start-up files live.
TEST_F(LimitedPage, TheLogArchiveStaysAVisibleFileOfTheDownloadFolder)
{
    const auto downloads = testHome() / "Downloads";
    fs::remove_all(downloads);
    const auto bashrc = testHome() / ".bashrc";
    std::ofstream(bashrc) << "export EDITOR=vi\n";
    for (const char* name : {".bashrc", ".profile", "../outside.zip", "/tmp/absolute.zip"})
        EXPECT_EQ(call("__saveLogsToDisk__(" + jsText(name) + ")"), resolved(false)) << name;
    EXPECT_EQ(readFile(bashrc), "export EDITOR=vi\n");
    EXPECT_FALSE(fs::exists(testHome() / ".profile"));

    // A link of the archive's name is not followed.
    fs::create_directories(downloads);
    fs::create_symlink(bashrc, downloads / "support.zip");
    EXPECT_EQ(call("__saveLogsToDisk__('support.zip')"), resolved(false));
    EXPECT_EQ(readFile(bashrc), "export EDITOR=vi\n");
    fs::remove(downloads / "support.zip");
    fs::remove(bashrc);
}

// The browser's own downloads, which a page can start without asking anyone, land in Downloads under a
// name the browser made safe.
TEST_F(LimitedPage, ABrowserDownloadStaysInTheDownloadFolder)
{
    const auto downloads = testHome() / "Downloads";
    const auto landed = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::recursive_directory_iterator it(testHome(), fs::directory_options::skip_permission_denied, error), end; ! error && it != end;
             it.increment(error))
            if (it->path().filename().string().find("escape-download") != std::string::npos)
                found.push_back(it->path());
        for (const auto& entry : fs::directory_iterator("/tmp"))
            if (entry.path().filename().string().find("escape-download") != std::string::npos)
                found.push_back(entry.path());
        return found;
    };
    runInPage(view(), "(() => { const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['downloaded']));"
                      " a.download = '../../../tmp/escape-download.txt'; document.body.appendChild(a); a.click(); return 0; })()");
    ASSERT_TRUE(waitFor([&] { return ! landed().empty(); }, 30s));
    waitFor([] { return false; }, 500ms);  // a partial file is renamed when complete
    const auto found = landed();
    ASSERT_EQ(found.size(), 1u) << testing::PrintToString(found);
    EXPECT_EQ(found[0].parent_path(), downloads);
    EXPECT_EQ(readFile(found[0]), "downloaded");
    fs::remove(found[0]);
}

// Secrets go out where the page sends them but never into the log: not from a request body, a form, an
// address or a failed request. (Credentials have their own check beside their round trip.)
TEST_F(LimitedPage, SecretsInProxiedRequestsNeverReachTheLog)
{
    LoopbackHttpServer server;
    const std::string secret = "kvx-secret-5c1d9e";
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unusedPort());
    const std::string calls[] = {
        "__proxyPostRequest__(" + jsText(server.origin() + "/token") + ", {password: '" + secret + "'}, false)",
        "__proxyPostRequest__(" + jsText(server.origin() + "/token") + ", {client_secret: '" + secret + "'}, true)",
        "__proxyPostRequest__(" + jsText(server.origin() + "/token?code=" + secret) + ", {}, false)",
        "__proxyPostRequest__(" + jsText(server.origin() + "/status/204") + ", {password: '" + secret + "'}, false)",
        "__proxyPostRequest__(" + jsText(unreachable + "/token?code=" + secret) + ", {password: '" + secret + "'}, false)",
        "__proxyPostRequest__(" + jsText("file:///" + secret) + ", {password: '" + secret + "'}, false)",
    };
    for (const auto& expression : calls)
        call(expression);

    // They did go out.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[0].body.find(secret), std::string::npos);
    EXPECT_NE(requests[2].target.find(secret), std::string::npos);

    const std::string logs = readAllLogs();
    EXPECT_NE(logs.find("Setting WebView userAgent string"), std::string::npos) << "not the process log";
    EXPECT_EQ(logs.find(secret), std::string::npos);
}

}  // namespace korvex::test

namespace korvex::test {

namespace {

// A script run in whatever document the page's top frame holds, past the web view's own origin check.
Json runInAnyDocument(WebView& view, const std::string& expression)
{
    Json value;
    bool done = false;
    view.getBrowserPage()->sendCommand("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                                       [&](const Json& result, const std::string&) {
                                           value = result.value("/result/value"_json_pointer, Json());
                                           done = true;
                                       });
    waitFor([&] { return done; });
    return value;
}

}  // namespace

// A link out of the page opens in the user's browser and the page stays; a document of another origin
// that the top frame holds anyway (the browser itself navigated there) gets no binding and no page call,
// and going back from the page's first document goes nowhere.
TEST_F(LimitedPage, TheTopFrameKeepsItsOriginAndOnlyItsOwnDocumentsReachTheBindings)
{
    const std::string home = view().getHomeUri();
    const std::string origin = home.substr(0, home.size() - 1);

    const Json history = [&] {
        Json entries;
        bool done = false;
        view().getBrowserPage()->sendCommand("Page.getNavigationHistory", Json::object(), [&](const Json& result, const std::string&) {
            entries = result.value("entries", Json::array());
            done = true;
        });
        waitFor([&] { return done; });
        return entries;
    }();
    ASSERT_EQ(history.size(), 1u) << history.dump();

    const auto before = openerRuns().size();
    const std::string away = "https://example.com/signed-in?code=kv-sign-in-code";
    runInPage(view(), "location.href = " + jsText(away) + "; true");
    ASSERT_TRUE(waitFor([&] { return openerRuns().size() > before; }, 30s));
    EXPECT_EQ(openerRuns().back(), std::vector<std::string> {away});
    EXPECT_EQ(runInPage(view(), "location.origin + ':' + typeof window.__log__"), Json(origin + ":function"));
    EXPECT_EQ(readAllLogs().find("kv-sign-in-code"), std::string::npos);

    view().getBrowserPage()->navigate("data:text/html,<title>elsewhere</title>");
    ASSERT_TRUE(waitFor([&] { return runInAnyDocument(view(), "document.title") == Json("elsewhere"); }));
    EXPECT_EQ(runInAnyDocument(view(), "[typeof window.__getAuthCredentials__, typeof (window.chrome && window.chrome.webview)]"),
              Json({"undefined", "undefined"}));
    view().evaluateScript("window.pageCallRan = true;");
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(runInAnyDocument(view(), "typeof window.pageCallRan"), Json("undefined"));

    view().getBrowserPage()->navigate(home);
    EXPECT_TRUE(waitForPage(view(), "__saveLogsToDisk__"));
}

}  // namespace korvex::test
