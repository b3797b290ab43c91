// The routes of the local resource server, from request path to answer.

#include <webui/ResourceFetcher.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace korvex::test {

namespace fs = std::filesystem;

namespace {

// An asset folder with a sibling file that must never be served.
class AssetFolder {
public:
    // mkdtemp gives a folder of its own; assets are written under dist, while secret.txt lies in
    // root beside it, outside what the fetcher is given.
    AssetFolder()
    {
        // A writable array, because mkdtemp replaces the XXXXXX in place.
        char pattern[] = "/tmp/korvex-assets-XXXXXX";
        root = ::mkdtemp(pattern);
        dist = root / "dist";
        write("index.html", "index");
        write("assets/app.js", "app");
        write("assets/logo.svg", "logo");
        write("style.css", "style");
        write("STYLE.CSS", "upper");
        write("with space.txt", "spaced");
        // A name that is only an extension, used to show that the text after the last dot decides
        // the type.
        write(".js", "dotfile");
        std::ofstream(root / "secret.txt") << "secret";
    }
    // Removes the whole tree, the secret file included.
    ~AssetFolder() { fs::remove_all(root); }
    void write(const std::string& relative, const std::string& text)
    {
        fs::create_directories((dist / relative).parent_path());
        std::ofstream(dist / relative) << text;
    }
    fs::path root, dist;
};

// Copies the resource's bytes into a string so they compare directly against the expected body.
std::string text(const WebView::Options::Resource& resource)
{
    return {resource.data.begin(), resource.data.end()};
}

}  // namespace

struct Route {
    const char* path;
    const char* body;  // nullptr: no resource (404)
    const char* mimeType;
};

TEST(ResourceFetcher, AnswersEveryRouteAsThePageExpects)
{
    AssetFolder assets;
    std::vector<std::string> captureNames, opened;
    // The reader and the opener record every name and address they receive, so the test can check
    // which routes reached them and in what order.
    ResourceFetcher fetch(
        assets.dist,
        [&](const std::string& name) {
            captureNames.push_back(name);
            return name == "take1.wav" ? std::vector<std::uint8_t> {'R', 'I', 'F', 'F'} : std::vector<std::uint8_t> {};
        },
        [&](const std::string& address) { opened.push_back(address); });

    // Routes that are not a servable file inside dist fall back to the index with 200, as the
    // page's own routes do. Only paths that climb out of dist get no resource at all.
    const Route routes[] = {
        {"/", "index", "text/html"},
        {"/assets/app.js", "app", "application/javascript"},
        {"/assets/logo.svg", "logo", "application/octet-stream"},
        {"/style.css", "style", "text/css"},
        {"/STYLE.CSS", "upper", "application/octet-stream"},       // extensions are case-sensitive
        {"/.js", "dotfile", "application/javascript"},             // the extension starts at the last dot
        {"/assets/app.js?v=2", "index", "text/html"},              // the query stays in the path
        {"/with%20space.txt", "index", "text/html"},               // no percent-decoding
        {"/library/123", "index", "text/html"},                    // the page's own routes
        {"/assets/", "index", "text/html"},                        // a folder is not a file
        {"/assets/../style.css", "style", "text/css"},             // stays inside
        {"/_capture/take1.wav", "RIFF", "application/octet-stream"},
        {"/_capture/none.mp3", "", "application/octet-stream"},    // a reader that finds nothing: empty, still 200
        {"/_capture", "index", "text/html"},                       // its part before the last "/" is empty
        {"/_capture/sub/take1.wav", "index", "text/html"},
        {"/../secret.txt", nullptr, nullptr},                      // would leave the asset folder: refused
        {"/assets/../../secret.txt", nullptr, nullptr},
        {"/a/b/../../../secret.txt", nullptr, nullptr},
        {"/_external/https%3A%2F%2Fexample.com%2Fa+b%3Fq%3D1", "index", "text/html"},
    };
    for (const auto& route : routes) {
        const auto resource = fetch(route.path);
        // A null body marks an expected 404: check that nothing came back, and skip the checks
        // that would dereference it.
        if (route.body == nullptr) {
            EXPECT_FALSE(resource.has_value()) << route.path;
            continue;
        }
        // Stops the test before *resource is read when the fetcher gave nothing.
        ASSERT_TRUE(resource.has_value()) << route.path;
        EXPECT_EQ(text(*resource), route.body) << route.path;
        EXPECT_EQ(resource->mimeType, route.mimeType) << route.path;
    }
    // The reader ran exactly twice, in table order: "/_capture" and "/_capture/sub/take1.wav"
    // never reached it, since only a single name after "/_capture/" is handed over.
    EXPECT_EQ(captureNames, (std::vector<std::string> {"take1.wav", "none.mp3"}));
    // The opener gets the decoded address: %3A gives ":", %2F gives "/", %3F gives "?", %3D gives
    // "=", and "+" gives a space.
    EXPECT_EQ(opened, (std::vector<std::string> {"https://example.com/a b?q=1"}));
}

TEST(ResourceFetcher, CaptureRouteWithoutAReaderAndAMissingFolderAnswerNothing)
{
    AssetFolder assets;
    // With no reader the capture route gives no resource, not an empty 200.
    EXPECT_FALSE(ResourceFetcher(assets.dist, {}, [](const std::string&) {})("/_capture/take1.wav"));
    // A folder that does not exist has no index either, so even the fallback routes answer
    // nothing.
    ResourceFetcher missing(assets.root / "nowhere", {}, [](const std::string&) {});
    EXPECT_FALSE(missing("/"));
    EXPECT_FALSE(missing("/library/123"));
}

TEST(ResourceFetcher, ExternalRouteTakesTheAddressAfterItsLastOccurrence)
{
    AssetFolder assets;
    std::vector<std::string> opened;
    ResourceFetcher fetch(assets.dist, {}, [&](const std::string& address) { opened.push_back(address); });
    fetch("/_external/http%3A%2F%2Fa/_external/http%3A%2F%2Fb%2F%C3%A9");
    // An empty address is still handed to the opener, as an empty string.
    fetch("/_external/");
    EXPECT_EQ(opened, (std::vector<std::string> {"http://b/\xC3\xA9", ""}));
}

TEST(ResourceFetcher, DecodesPlusAndPercentEscapesOnly)
{
    // "+" and %20 each give a space, and %2b and %2B both give "+", so hex digits may be either
    // case.
    EXPECT_EQ(decodeExternalAddress("a+b%20c%2b%2Bd"), "a b c++d");
    // Escapes that are not a "%" with two hex digits stay as written: %zz has no hex digits, %4
    // has only one and the last "%" ends the text.
    EXPECT_EQ(decodeExternalAddress("%zz%4%"), "%zz%4%");
    // %41 gives "A" and lower-case %6a gives "j".
    EXPECT_EQ(decodeExternalAddress("%41%6a"), "Aj");
}

// In these cases a module directly inside a folder named *.lv2 gets dist beside it. Other modules,
// the one under Korvex.lv2x/bin included, get dist beside their own folder.
TEST(ResourceFetcher, FindsTheAssetsInTheModulesBundle)
{
    // A VST3 bundle: next to the architecture folder. An LV2 bundle keeps its module at its top: beside it.
    for (const auto& [module, assets] : {std::pair {"/home/u/.vst3/Korvex.vst3/Contents/x86_64-linux/Korvex.so", "/home/u/.vst3/Korvex.vst3/Contents/dist"},
                                         {"/home/u/.lv2/Korvex.lv2/Korvex.so", "/home/u/.lv2/Korvex.lv2/dist"},
                                         {"/usr/lib/lv2/K.lv2/Korvex.so", "/usr/lib/lv2/K.lv2/dist"},
                                         {"/opt/Korvex.lv2x/bin/Korvex.so", "/opt/Korvex.lv2x/dist"}})
        EXPECT_EQ(assetFolderForModule(module), fs::path(assets)) << module;
}

TEST(ResourceHeaders, ComeInOrderWithTheUserAgentLast)
{
    using Headers = std::vector<webview::BrowserPage::Header>;
    // The four headers come in exactly this order, with the user agent passed through unchanged.
    EXPECT_EQ(buildResourceHeaders("text/css", "Korvex DAW Integration/1.1.1 (Linux) Unknown"),
              (Headers {{"Content-Type", "text/css"},
                        {"Cache-Control", "no-store"},
                        {"Access-Control-Allow-Origin", "*"},
                        {"User-Agent", "Korvex DAW Integration/1.1.1 (Linux) Unknown"}}));
    // With an empty user agent the User-Agent header is dropped, leaving the other three.
    EXPECT_EQ(buildResourceHeaders("text/html", "").size(), 3u);
}

}  // namespace korvex::test
