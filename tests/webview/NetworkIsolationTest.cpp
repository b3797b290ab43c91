// The browser itself sends nothing over the network: the front end's host is answered locally and the
// browser's background services never resolve. Checked with Chromium's own net log.

#include "BrowserFixture.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace korvex::test {

TEST(BrowserNetwork, NeitherLooksUpNorConnectsToAnyHost)
{
    TemporaryFolder profile, logs;
    const auto netLog = logs.get() / "net.json";
    auto settings = headlessSettings(profile.get());
    settings.extraArguments = {"--log-net-log=" + netLog.string(), "--net-log-capture-mode=Everything"};

    {
        std::string error;
        auto browser = webview::Browser::acquire(settings, after(20s), error);
        ASSERT_NE(browser, nullptr) << error;
        webview::BrowserPage* pagePointer = nullptr;
        int answered = 0;
        webview::BrowserPage::Setup setup;
        setup.interceptedUrlPrefix = "https://app.korvex.invalid/";
        webview::BrowserPage::Callbacks callbacks;
        callbacks.onRequest = [&](const std::string& requestId, const std::string&) {
            static const std::string body = "<html><body><img src='/logo.png'><script src='/app.js'></script></body></html>";
            pagePointer->fulfill(requestId, 200, "OK", {{"Content-Type", "text/html"}},
                                 std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
            ++answered;
        };
        auto page = webview::BrowserPage::open(browser, setup, std::move(callbacks), after(20s), error);
        ASSERT_NE(page, nullptr) << error;
        pagePointer = page.get();
        page->navigate("https://app.korvex.invalid/");
        ASSERT_TRUE(waitFor([&] { return answered >= 3; }));
        // Time for the background services that would phone home shortly after start.
        waitFor([] { return false; }, 3s);
    }
    webview::Browser::waitUntilAllClosed();

    std::ifstream file(netLog);
    auto log = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(log.is_object()) << "the net log is not complete JSON";
    std::map<int, std::string> typeNames;
    for (const auto& [name, id] : log["constants"]["logEventTypes"].items())
        typeNames[id.get<int>()] = name;

    // Real lookups and real connections; a mapped name ends before either.
    const std::set<std::string> forbidden {"DNS_TRANSACTION", "HOST_RESOLVER_DNS_TASK", "HOST_RESOLVER_SYSTEM_TASK", "TCP_CONNECT",
                                           "TCP_CONNECT_ATTEMPT", "SOCKET_BYTES_SENT", "UDP_BYTES_SENT", "SSL_HANDSHAKE_MESSAGE_SENT"};
    int lookups = 0;
    for (const auto& event : log["events"]) {
        const std::string& type = typeNames[event["type"].get<int>()];
        EXPECT_FALSE(forbidden.contains(type)) << type << " " << event.dump();
        if (type == "HOST_RESOLVER_MANAGER_REQUEST" && event.contains("params") && event["params"].contains("host")) {
            ++lookups;
            EXPECT_NE(event["params"]["host"].get<std::string>().find("~notfound"), std::string::npos) << event.dump();
        }
    }
    // The speculative lookup of the front end's host happens: proof that the log saw the navigation.
    EXPECT_GT(lookups, 0);
}

}  // namespace korvex::test
