// Request paths as the browser hands them to the local resource server, over a real asset folder. Any
// path either gets a file from inside the asset folder (or the index page) or nothing; it never gets
// the file that sits next to the folder, and an address opened through "/_external/" reaches the
// default browser only when it is a web or mail address.

#include <webui/ResourceFetcher.h>
#include <webview/DefaultBrowser.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const std::string secret = "outside the asset folder";

void write(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// <temp>/korvex-fuzz-<pid>/{secret.txt, dist/index.html, dist/assets/app.js, dist/assets/style.css},
// removed when the process ends.
struct AssetFolder {
    AssetFolder()
    {
        write(root / "secret.txt", secret);
        write(root / "dist" / "index.html", "<html>index</html>");
        write(root / "dist" / "assets" / "app.js", "app()");
        write(root / "dist" / "assets" / "style.css", "body {}");
    }
    ~AssetFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("korvex-fuzz-" + std::to_string(::getpid()));
    const std::filesystem::path dist = root / "dist";
};

const std::filesystem::path& assetFolder()
{
    static const AssetFolder folder;
    return folder.dist;
}

bool startsWithScheme(std::string_view address)
{
    std::string lower;
    for (const char c : address.substr(0, 8))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("mailto:", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path(reinterpret_cast<const char*>(data), size);
    const korvex::ResourceFetcher fetcher(
        assetFolder(), [](const std::string& name) { return std::vector<std::uint8_t>(name.begin(), name.end()); },
        [](const std::string& address) {
            // What the default opener would be asked to open; it opens nothing else.
            if (korvex::webview::isOpenableAddress(address) && ! startsWithScheme(address))
                std::abort();
            for (const char c : address)
                if (korvex::webview::isOpenableAddress(address) && static_cast<unsigned char>(c) < 0x20)
                    std::abort();
        });
    if (const auto resource = fetcher(path)) {
        const std::string body(resource->data.begin(), resource->data.end());
        if (body == secret)
            std::abort();
    }
    return 0;
}
