#pragma once

// Serves the front end from the local asset folder under the page's origin, plus two routes that are
// not files: "/_capture/<name>" returns a captured-audio file, and "/_external/<encoded address>" opens
// the address in the user's default browser. Any path that names no file gets the index page, so the
// page's own routes work.
//
// Request paths are used as they arrive (no percent-decoding; a query stays in the path). A path whose
// dot-dot segments would leave the asset folder is refused outright (404) rather than trusting the
// browser to have normalised it.
//
// Threads: message thread (called inside the browser's request event); it holds no cache, so every
// request reads the file again.

#include "WebView.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class ResourceFetcher {
public:
    // The bytes of a captured file of that name, empty when there is none.
    using CaptureReader = std::function<std::vector<std::uint8_t>(const std::string& name)>;
    // Opens a decoded external address; whether that works does not matter to the page.
    using ExternalOpener = std::function<void(const std::string& address)>;

    // captureReader may be empty (the capture route then answers 404). The opener defaults to the
    // user's default browser through xdg-open.
    ResourceFetcher(std::filesystem::path assetFolder, CaptureReader captureReader, ExternalOpener externalOpener = {});

    std::optional<WebView::Options::Resource> operator()(const std::string& path) const;

private:
    std::optional<WebView::Options::Resource> readAsset(const std::string& relativePath) const;

    std::filesystem::path assetFolder;
    CaptureReader captureReader;
    ExternalOpener externalOpener;
};

// "text/html", "application/javascript", "text/css" for exactly ".html", ".js", ".css"; otherwise
// "application/octet-stream".
std::string mimeTypeForExtension(std::string_view extension);

// "+" becomes a space and "%" with two hexadecimal digits the byte they denote; anything else stays.
std::string decodeExternalAddress(std::string_view encoded);

// The asset folder for a plug-in module: "dist" in the parent of the folder holding the module file
// (inside a VST3 bundle: Contents/dist, next to the architecture folder), or, for a module at the top of
// an LV2 bundle (a folder named *.lv2), "dist" beside it.
std::filesystem::path assetFolderForModule(const std::filesystem::path& moduleFile);

}  // namespace korvex
