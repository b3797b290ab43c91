// The local resource server as the page sees it: status, MIME type and exactly the header lines of the
// answer, for the routes of the asset folder, the capture route and the external route; and the order of
// those lines as the web view sends them to the browser.

#include "PageHarness.h"

#include <webui/ResourceFetcher.h>

#include <webview/Browser.h>
#include <webview/LaunchSettings.h>

#include <fstream>
#include <iterator>
#include <set>

namespace korvex::test {

namespace {

constexpr const char* userAgent = "Korvex DAW Integration/1.1.1 (Linux) Unknown";

class ServedPage : public testing::Test {
protected:
    void SetUp() override
    {
        write("index.html", "<!doctype html><title>served</title><body>index</body>");
        write("assets/app.js", "console.log('app')");
        write("assets/logo.svg", "<svg/>");
        write("STYLE.CSS", "body{}");
        write("with space.txt", "spaced");
        std::string large(3 << 20, '\0');
        for (std::size_t i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>((i * 2654435761u) >> 24);
        write("large.bin", large);

        ResourceFetcher fetcher(
            assets.get(),
            [](const std::string& name) { return name == "take1.wav" ? std::vector<std::uint8_t> {'R', 'I', 'F', 'F'} : std::vector<std::uint8_t> {}; },
            [this](const std::string& address) { opened.push_back(address); });
        WebView::Options options;
        options.userAgent = userAgent;
        options.homeUri = "https://app.korvex.invalid/";
        // One path the fetcher has no answer for: the web view's 404.
        options.resourceFetcher = [fetcher](const std::string& path) -> std::optional<WebView::Options::Resource> {
            if (path == "/nothing-here")
                return std::nullopt;
            return fetcher(path);
        };
        options.browser = browserSettings();
        view = std::make_unique<WebView>(std::move(options));
        ASSERT_TRUE(view->hasBrowser());
        ASSERT_TRUE(waitFor([&] { return pollPage(*view, "document.readyState === 'complete' && document.body.textContent") == "index"; }));
    }

    virtual webview::LaunchSettings browserSettings() { return sharedBrowser(); }

    void write(const std::string& relative, const std::string& content)
    {
        std::filesystem::create_directories((assets.get() / relative).parent_path());
        std::ofstream(assets.get() / relative, std::ios::binary) << content;
    }

    // Fetches a path from the page: status, reason, headers ("name: value", as the page lists them) and body.
    Json fetchFromPage(const std::string& path)
    {
        return runInPage(*view, "fetch(" + Json(path).dump() + ").then(async (r) => ({status: r.status, reason: r.statusText,"
                                " headers: [...r.headers].map(([k, v]) => k + ': ' + v), body: await r.text()}))");
    }

    TemporaryFolder assets;
    std::vector<std::string> opened;
    std::unique_ptr<WebView> view;
};

std::vector<std::string> headersFor(const std::string& mimeType)
{
    // The page lists headers sorted by name, lower-cased.
    return {"access-control-allow-origin: *", "cache-control: no-store", "content-type: " + mimeType, std::string("user-agent: ") + userAgent};
}

// The same page in a browser of its own, started through a stand-in that records every message the
// web view sends it (the debugging pipe's descriptor 3, NUL after each message) on the way to Chromium.
class RecordedServedPage : public ServedPage {
protected:
    void SetUp() override
    {
        // Started first, with time to spare: a fresh profile on a busy machine can take longer than
        // the web view waits for a browser of its own; the web view then takes this one.
        std::string error;
        browser = webview::Browser::acquire(browserSettings(), std::chrono::steady_clock::now() + 60s, error);
        ASSERT_NE(browser, nullptr) << error;
        ServedPage::SetUp();
    }
    void TearDown() override
    {
        // The browser quits in the background; its profile goes only once it has.
        view.reset();
        browser.reset();
        webview::Browser::waitUntilAllClosed();
    }

    webview::LaunchSettings browserSettings() override
    {
        auto settings = sharedBrowser();
        const std::string chromium = webview::findChromiumExecutable(settings);
        const auto standIn = profile.get() / "recording-chromium";
        std::ofstream(standIn) << "#!/bin/bash\nexec '" << chromium << "' \"$@\" 3< <(exec tee '" << record().string() << "' <&3 4>&-)\n";
        std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
        settings.executables = {standIn.string()};
        settings.profileFolder = profile.get() / "profile";
        return settings;
    }

    std::filesystem::path record() const { return profile.get() / "sent-to-browser"; }

    // The header lines ("Name: value", in the order sent) of every answer the web view gave the browser.
    std::vector<std::vector<std::string>> fulfilledHeaders() const
    {
        std::ifstream file(record(), std::ios::binary);
        const std::string sent {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::vector<std::vector<std::string>> answers;
        for (std::size_t start = 0, end; (end = sent.find('\0', start)) != std::string::npos; start = end + 1) {
            const auto message = Json::parse(sent.substr(start, end - start), nullptr, false);
            if (! message.is_object() || message.value("method", "") != "Fetch.fulfillRequest")
                continue;
            std::vector<std::string> lines;
            for (const auto& header : message.value("/params/responseHeaders"_json_pointer, Json::array()))
                lines.push_back(header.value("name", "") + ": " + header.value("value", ""));
            answers.push_back(std::move(lines));
        }
        return answers;
    }

    TemporaryFolder profile {"korvex-recorded-browser"};
    std::shared_ptr<webview::Browser> browser;
};

}  // namespace

struct PageRoute {
    const char* path;
    const char* body;
    const char* mimeType;
};

TEST_F(ServedPage, AnswersEveryRouteWithItsTypeAndTheFourHeaderLines)
{
    const PageRoute routes[] = {
        {"/", "<!doctype html><title>served</title><body>index</body>", "text/html"},
        {"/assets/app.js", "console.log('app')", "application/javascript"},
        {"/assets/logo.svg", "<svg/>", "application/octet-stream"},
        {"/STYLE.CSS", "body{}", "application/octet-stream"},
        {"/assets/app.js?v=2", "<!doctype html><title>served</title><body>index</body>", "text/html"},
        {"/with%20space.txt", "<!doctype html><title>served</title><body>index</body>", "text/html"},
        {"/library/123", "<!doctype html><title>served</title><body>index</body>", "text/html"},
        {"/_capture/take1.wav", "RIFF", "application/octet-stream"},
        {"/_capture/missing.wav", "", "application/octet-stream"},
        {"/_capture/sub/take1.wav", "<!doctype html><title>served</title><body>index</body>", "text/html"},
    };
    for (const auto& route : routes) {
        const auto answer = fetchFromPage(route.path);
        EXPECT_EQ(answer.value("status", 0), 200) << route.path;
        EXPECT_EQ(answer.value("reason", ""), "OK") << route.path;
        EXPECT_EQ(answer.value("body", ""), route.body) << route.path;
        EXPECT_EQ(answer.value("headers", std::vector<std::string>()), headersFor(route.mimeType)) << route.path;
    }
}

TEST_F(ServedPage, NoResourceMeansNotFoundWithoutHeadersOrBody)
{
    const auto answer = fetchFromPage("/nothing-here");
    EXPECT_EQ(answer.value("status", 0), 404);
    EXPECT_EQ(answer.value("reason", ""), "Not Found");
    EXPECT_EQ(answer.value("headers", std::vector<std::string> {"?"}), std::vector<std::string>());
    EXPECT_EQ(answer.value("body", "?"), "");
}

TEST_F(ServedPage, TheExternalRouteOpensTheDecodedAddressAndServesTheIndex)
{
    const auto answer = fetchFromPage("/_external/https%3A%2F%2Fexample.com%2Fa+b%3Fq%3D%C3%A9");
    EXPECT_EQ(answer.value("status", 0), 200);
    EXPECT_EQ(answer.value("headers", std::vector<std::string>()), headersFor("text/html"));
    EXPECT_EQ(opened, std::vector<std::string> {"https://example.com/a b?q=\xC3\xA9"});
}

TEST_F(ServedPage, ALargeFileArrivesIntact)
{
    const auto answer = runInPage(*view, "fetch('/large.bin').then((r) => r.arrayBuffer()).then((b) => {"
                                         " const bytes = new Uint8Array(b); let ok = true;"
                                         " for (let i = 0; i < bytes.length; ++i) if (bytes[i] !== Number((BigInt(i) * 2654435761n) >> 24n & 255n)) { ok = false; break; }"
                                         " return [bytes.length, ok]; })");
    EXPECT_EQ(answer, Json::parse(R"([3145728, true])"));
}

TEST_F(RecordedServedPage, TheHeaderLinesReachTheBrowserInTheirOrder)
{
    for (const char* path : {"/assets/app.js", "/assets/logo.svg", "/nothing-here"})
        fetchFromPage(path);
    // The page lists headers sorted: only the message itself shows the order they were sent in.
    std::set<std::vector<std::string>> answers;
    for (auto& headers : fulfilledHeaders())
        answers.insert(std::move(headers));
    const auto inOrder = [](const std::string& mimeType) {
        return std::vector<std::string> {"Content-Type: " + mimeType, "Cache-Control: no-store", "Access-Control-Allow-Origin: *",
                                         std::string("User-Agent: ") + userAgent};
    };
    const std::set<std::vector<std::string>> expected {
        inOrder("text/html"), inOrder("application/javascript"), inOrder("application/octet-stream"), {},
    };
    EXPECT_EQ(answers, expected);
}

TEST_F(ServedPage, TheUserAgentReplacesTheBrowsersOwn)
{
    EXPECT_EQ(runInPage(*view, "navigator.userAgent"), userAgent);
}

}  // namespace korvex::test
