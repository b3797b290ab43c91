/*
 * Answers the browser's resource requests for the page. The call operator splits a path at its
 * last slash: the capture folder goes to the capture reader, the external route is decoded and
 * handed to the opener before the index page is served, and any other path is made relative,
 * resolved by resolveInside and read by readAsset. A path naming no file falls back to index.html.
 * Each request reads the whole file again and takes its MIME type from the extension.
 */
#include "ResourceFetcher.h"

#include <webview/DefaultBrowser.h>

#include <fstream>
#include <iterator>

namespace korvex {

namespace {

constexpr std::string_view captureFolder = "/_capture";
constexpr std::string_view externalRoute = "/_external/";
constexpr const char* indexPath = "./index.html";

// Gives -1 for a non-digit, so decodeExternalAddress can check both digits before decoding.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The relative path of R inside the asset folder: "./" dropped, empty and "." segments skipped, ".."
// taking one folder back. Nothing when a ".." would climb above the asset folder itself.
std::optional<std::filesystem::path> resolveInside(std::string_view relative)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // Using <= takes the segment after the last slash too: "./a/../b" gives ".", "a", "..", "b",
    // so "a" is pushed then popped, leaving "b"; "./../x" hits ".." with nothing pushed and is
    // refused.
    while (start <= relative.size()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        const auto segment = relative.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
        } else if (! segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::filesystem::path path;
    for (const auto segment : segments)
        path /= std::string(segment);
    return path;
}

}  // namespace

std::string mimeTypeForExtension(std::string_view extension)
{
    if (extension == ".html")
        return "text/html";
    if (extension == ".js")
        return "application/javascript";
    if (extension == ".css")
        return "text/css";
    return "application/octet-stream";
}

std::string decodeExternalAddress(std::string_view encoded)
{
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 && hexValue(encoded[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::filesystem::path assetFolderForModule(const std::filesystem::path& moduleFile)
{
    const auto folder = moduleFile.parent_path();
    // A module directly in a folder named *.lv2 keeps dist beside it ("Foo.lv2/foo.so" gives
    // "Foo.lv2/dist"); otherwise dist sits one folder up.
    if (folder.extension() == ".lv2")
        return folder / "dist";
    return folder.parent_path() / "dist";
}

ResourceFetcher::ResourceFetcher(std::filesystem::path folder, CaptureReader reader, ExternalOpener opener)
    : assetFolder(std::move(folder)), captureReader(std::move(reader)), externalOpener(std::move(opener))
{
    if (! externalOpener)
        externalOpener = [](const std::string& address) { webview::openInDefaultBrowser(address); };
}

std::optional<WebView::Options::Resource> ResourceFetcher::operator()(const std::string& path) const
{
    const auto lastSlash = path.rfind('/');
    // For "/_capture/take.wav" the folder is "/_capture" and the capture name is "take.wav".
    const std::string_view folder = lastSlash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(0, lastSlash);

    if (folder == captureFolder) {
        if (! captureReader)
            return std::nullopt;
        return WebView::Options::Resource {captureReader(path.substr(lastSlash + 1)), "application/octet-stream"};
    }

    // "/" maps to the index page; "/app/x" becomes "./app/x", which resolveInside reduces to
    // "app/x".
    std::string relative = path == "/" ? std::string(indexPath) : "." + path;
    // A prefix test; the opener runs synchronously, and the page then receives the index page
    // rather than a 404.
    if (path.rfind(externalRoute, 0) == 0) {
        externalOpener(decodeExternalAddress(std::string_view(path).substr(path.rfind(externalRoute) + externalRoute.size())));
        relative = indexPath;
    }

    const auto inside = resolveInside(relative);
    if (! inside)
        return std::nullopt;  // would leave the asset folder: refused, not even the index page
    if (auto resource = readAsset(inside->string()))
        return resource;
    // Page routes such as "/settings" name no file and so receive the index page.
    return readAsset("index.html");
}

std::optional<WebView::Options::Resource> ResourceFetcher::readAsset(const std::string& relativePath) const
{
    const auto file = assetFolder / relativePath;
    std::error_code ec;
    // An empty path comes from requests like "/." whose segments all drop away; refusing it sends
    // them to the index fallback.
    if (relativePath.empty() || ! std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (! stream)
        return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Only bad() marks a read failure; reaching the end of the file sets eof and is expected.
    if (stream.bad())
        return std::nullopt;
    // The extension runs from the file name's last dot, a leading one included (".js" is a script).
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    return WebView::Options::Resource {std::move(bytes), mimeTypeForExtension(dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot))};
}

}  // namespace korvex
