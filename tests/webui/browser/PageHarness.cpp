/*
 * Provides the page harness used by the browser tests. Folders live for the whole run, and the
 * launch settings are headless and use the shared profile. One evaluator sends Runtime.evaluate to
 * the page and pumps the message loop until the reply comes. runInPage and pollPage differ only in
 * whether failures count against the test. settle races a call against a 300 ms timer, and
 * waitForPage polls until the home page has bound a given name.
 */
#include "PageHarness.h"

namespace korvex::test {

const std::filesystem::path& sharedProfile()
{
    // A function-local static is created on first use and removed at process exit, so every test
    // shares one profile.
    static TemporaryFolder profile("korvex-webui-profile");
    return profile.get();
}

const std::filesystem::path& logFolder()
{
    static TemporaryFolder folder("korvex-webui-logs");
    return folder.get();
}

webview::LaunchSettings sharedBrowser()
{
    webview::LaunchSettings settings;
    settings.profileFolder = sharedProfile();
    settings.display = webview::LaunchSettings::Display::headless;
    return settings;
}

namespace {

Json evaluate(WebView& view, const std::string& expression, std::chrono::milliseconds timeout, bool expectSuccess)
{
    // With no browser page there is nothing to ask, so null Json comes back at once without
    // waiting.
    auto* page = view.getBrowserPage();
    if (page == nullptr)
        return {};
    bool done = false;
    Json value;
    // awaitPromise and returnByValue make the reply carry the settled value itself rather than a
    // remote object handle.
    page->sendCommand("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                      [&](const Json& result, const std::string& error) {
                          if (expectSuccess) {
                              EXPECT_TRUE(error.empty()) << error << " in " << expression;
                              EXPECT_FALSE(result.contains("exceptionDetails")) << expression << "\n" << result.dump();
                          }
                          if (error.empty() && ! result.contains("exceptionDetails"))
                              value = result.value("/result/value"_json_pointer, Json());
                          done = true;
                      });
    // The reply is delivered through the message loop, so the wait has to pump it rather than
    // block.
    const bool answered = waitFor([&] { return done; }, timeout);
    if (expectSuccess) {
        EXPECT_TRUE(answered) << expression;
    }
    return value;
}

}  // namespace

Json runInPage(WebView& view, const std::string& expression, std::chrono::milliseconds timeout)
{
    return evaluate(view, expression, timeout, true);
}

Json pollPage(WebView& view, const std::string& expression)
{
    return evaluate(view, expression, 5s, false);
}

Json settle(WebView& view, const std::string& call)
{
    // The async wrapper turns a synchronous throw into a rejection, and undefined becomes null. A
    // call that never settles reads as {pending: true} after 300 ms.
    return runInPage(view, "Promise.race([(async () => " + call + ")().then((value) => ({resolved: value === undefined ? null : value}), "
                                                                  "(error) => ({rejected: error})),"
                                                                  " new Promise((done) => setTimeout(() => done({pending: true}), 300))])");
}

bool waitForPage(WebView& view, const std::string& boundName)
{
    // The address check keeps a page left over from before navigation from counting as loaded.
    const std::string ready = "document.readyState === 'complete' && location.href.startsWith('" + view.getHomeUri()
                            + "') && typeof window." + boundName + " === 'function'";
    const bool loaded = waitFor([&] { return pollPage(view, ready) == true; });
    // On timeout, the address, readyState and type of the name show where loading stopped.
    if (! loaded)
        ADD_FAILURE() << "the page did not load: " << pollPage(view, "[location.href, document.readyState, typeof window." + boundName + "]").dump();
    return loaded;
}

}  // namespace korvex::test
