// The binding contract as a page meets it: call ids, arguments, answers, rejections, and calls that
// are never answered.

#include "PageHarness.h"

#include <webui/BindingScripts.h>
#include <webui/ResourceFetcher.h>

#include <fstream>

namespace korvex::test {

namespace {

// A web view on a one-page asset folder, with an "__echo__" binding that resolves with its arguments.
class ContractPage : public testing::Test {
protected:
    // Binds __echo__ first and then waits until the page has it, so every test starts on a loaded
    // page that can call it.
    void SetUp() override
    {
        // The stream is a temporary, so the file is written and closed before the view is created.
        std::ofstream(assets.get() / "index.html") << "<!doctype html><title>contract</title><body>contract</body>";
        WebView::Options options;
        options.userAgent = "contract-test";
        options.homeUri = "https://app.korvex.invalid";
        options.resourceFetcher = ResourceFetcher(assets.get(), {}, [](const std::string&) {});
        options.browser = sharedBrowser();
        view = std::make_unique<WebView>(std::move(options));
        // Fails setup at once when no browser started, rather than letting each test time out.
        ASSERT_TRUE(view->hasBrowser());
        ASSERT_TRUE(view->bind("__echo__", [](const BindingValue& arguments, BindingCompletion done) { done(arguments, {}); }));
        ASSERT_TRUE(waitForPage(*view, "__echo__"));
    }

    // Declared before view, so the view is destroyed first and the folder outlives it.
    TemporaryFolder assets;
    std::unique_ptr<WebView> view;
};

}  // namespace

TEST_F(ContractPage, CallIdsStartAtTwoInEveryDocumentAndBigIntsArriveAsDecimalText)
{
    // What the page posts, as the native side receives it.
    runInPage(*view, "window.__posted = []; const post = window.chrome.webview.postMessage;"
                     "window.chrome.webview.postMessage = (m) => { window.__posted.push(JSON.parse(m)); post(m); }; 0");
    // The BigInt arrives as its decimal text, since JSON has no BigInt; é and the nested object
    // pass through unchanged.
    EXPECT_EQ(settle(*view, "window.__echo__(1, 12345678901234567890n, 'é', {a: [true, null]})"),
              Json::parse(R"({"resolved": [1, "12345678901234567890", "é", {"a": [true, null]}]})"));
    settle(*view, "window.__echo__()");
    // The document's first call carried id 2 and the next one id 3; the call without arguments
    // posted an empty params array.
    EXPECT_EQ(runInPage(*view, "window.__posted.map((m) => [m.id, m.fn, m.params.length])"),
              Json::parse(R"([[2, "__echo__", 4], [3, "__echo__", 0]])"));
    // Every settled call's entry is gone; the counter stays.
    EXPECT_EQ(runInPage(*view, "Object.keys(window._fnBindings)"), Json::parse(R"(["messageID"])"));

    runInPage(*view, "location.reload(); 0");
    ASSERT_TRUE(waitFor([&] { return pollPage(*view, "window.__posted === undefined && document.readyState === 'complete'") == true; }));
    // A fresh document's counter reads 1, and it reads 2 after one call that used id 2: the
    // counter is raised before each call.
    EXPECT_EQ(runInPage(*view, "window._fnBindings.messageID"), 1);
    EXPECT_EQ(settle(*view, "window.__echo__('again')"), Json::parse(R"({"resolved": ["again"]})"));
    EXPECT_EQ(runInPage(*view, "window._fnBindings.messageID"), 2);
}

TEST_F(ContractPage, ARejectionTextReachesThePageUnchanged)
{
    // Quotes, a backslash, non-ASCII text and emoji, a line feed, a tab and a closing script tag:
    // text that would break if pasted into a script unescaped.
    const std::string text = "He said \"no\" \\ — é€ 🎵 \n\t</script>";
    view->bind("__refuse__", [text](const BindingValue&, BindingCompletion done) { done(BindingValue(), text); });
    EXPECT_EQ(settle(*view, "window.__refuse__()"), (Json {{"rejected", text}}));
}

TEST_F(ContractPage, ABindingsExceptionRejectsWithItsMessage)
{
    // readBool on a string throws, and its message becomes the rejection; the int thrown below
    // carries no message and leaves the call pending instead.
    view->bind("__throws__", [](const BindingValue& arguments, BindingCompletion) { (void) readBool(arguments.at(0)); });
    EXPECT_EQ(settle(*view, "window.__throws__('yes')"), (Json {{"rejected", "Value is not a bool"}}));
    view->bind("__throwsOther__", [](const BindingValue&, BindingCompletion) { throw 42; });
    EXPECT_EQ(settle(*view, "window.__throwsOther__()"), (Json {{"pending", true}}));
    // The bindings still answer after both throws.
    EXPECT_EQ(settle(*view, "window.__echo__('still answering')"), Json::parse(R"({"resolved": ["still answering"]})"));
}

TEST_F(ContractPage, UnboundNamesAndMalformedMessagesAreDroppedSilently)
{
    // Collects page errors, so the count of 0 below shows that none of the dropped messages raised
    // one.
    runInPage(*view, "window.__errors = []; window.addEventListener('error', (e) => window.__errors.push(String(e.message))); 0");
    // A stub whose name has no binding behind it.
    runInPage(*view, buildBindingStub("__unbound__") + "0");
    EXPECT_EQ(settle(*view, "window.__unbound__(1)"), (Json {{"pending", true}}));
    // Not JSON, not an object, no fn, an fn that is not a string, id 0, and no id at all.
    for (const char* message : {"not json", "[1, 2]", R"({"id": 9})", R"({"id": 9, "fn": 7})", R"({"id": 0, "fn": "__echo__", "params": []})",
                                R"({"fn": "__echo__", "params": []})"})
        runInPage(*view, "window.chrome.webview.postMessage(" + Json(message).dump() + "); 0");
    EXPECT_EQ(settle(*view, "window.__echo__('after')"), Json::parse(R"({"resolved": ["after"]})"));
    // The unanswered __unbound__ call was the document's first, so it has id 2, and its entry is
    // still there.
    EXPECT_EQ(runInPage(*view, "[window.__errors.length, typeof window._fnBindings[2]]"), Json::parse(R"([0, "object"])"));
}

TEST_F(ContractPage, BindingANameAgainReplacesItsFunction)
{
    view->bind("__echo__", [](const BindingValue&, BindingCompletion done) { done("replaced", {}); });
    EXPECT_EQ(settle(*view, "window.__echo__(1)"), Json::parse(R"({"resolved": "replaced"})"));
}

TEST_F(ContractPage, AnswersAfterTheWebViewIsGoneAreDropped)
{
    // Holds the completion outside the binding, so it can outlive the view.
    BindingCompletion later;
    view->bind("__later__", [&later](const BindingValue&, BindingCompletion done) { later = std::move(done); });
    runInPage(*view, "window.__later__(); 0");
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(later); }));
    // Taken before the reset; it reads true once the view is gone.
    const auto checker = view->getDeletionChecker();
    view.reset();
    EXPECT_TRUE(*checker);
    later(true, {});  // nothing to answer, nothing touched
    // A rejection after the view is gone is dropped as well.
    later(BindingValue(), "late");
}

}  // namespace korvex::test
