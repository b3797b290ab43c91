// The source URLs of "__loadAudioResource__" through the loader's reading of them (locateAudioSource).
// The input is taken twice: as a URL, which may only be fetched when its scheme is http or https and
// only read from disk when it is file; and as a file's path, written as a file URL in one of the ways
// a URL may spell it (scheme in any letter case, with or without "localhost", characters escaped or
// not where either is allowed, with a query or fragment), which must come back as that same path.
// Paths compare with repeated and trailing slashes folded, as the file system reads them.

#include <webui/AudioSourceUrl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using korvex::AudioSourceLocation;
using korvex::locateAudioSource;

[[noreturn]] void fail(const char* what, std::string_view url, std::string_view path)
{
    std::fprintf(stderr, "%s\n  url:  %.*s\n  path: %.*s\n", what, static_cast<int>(url.size()), url.data(), static_cast<int>(path.size()),
                 path.data());
    std::abort();
}

bool startsWithAscii(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return true;
}

std::string folded(std::string_view path)
{
    std::string out;
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool mayStayUnescaped(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '%' && c != '?' && c != '#'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t style = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Any text: the scheme decides, nothing else.
    const AudioSourceLocation any = locateAudioSource(text);
    if (any.kind == AudioSourceLocation::Kind::web && ! startsWithAscii(text, "http://") && ! startsWithAscii(text, "https://"))
        fail("fetched without an http or https scheme", text, {});
    if (any.kind == AudioSourceLocation::Kind::localFile) {
        if (! startsWithAscii(text, "file:"))
            fail("read from disk without the file scheme", text, any.path);
        // Empty when the URL names no file here (another host, a NUL): the load then fails.
        if (! any.path.empty() && (any.path.front() != '/' || any.path.find('\0') != std::string::npos))
            fail("not an absolute path", text, any.path);
    }

    // The text as a path, written as a file URL.
    std::string path = "/";
    for (const char c : text)
        path += c == '\0' ? 'x' : c;
    std::string url = (style & 1) ? "FILE://" : (style & 2) ? "File://" : "file://";
    if (style & 4)
        url += (style & 8) ? "LocalHost" : "localhost";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // Every third character (shifted by the style) is escaped even where it need not be; a "/"
        // separates, escaped it would be part of a name.
        if (c == '/' || (mayStayUnescaped(c) && (i + style) % 3 != 0)) {
            url += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            url += '%';
            url += hex[c >> 4];
            url += (style & 16) ? static_cast<char>(std::tolower(hex[c & 15])) : hex[c & 15];
        }
    }
    if (style & 32)
        url += "?query=1";
    if (style & 64)
        url += "#fragment";
    const AudioSourceLocation file = locateAudioSource(url);
    if (file.kind != AudioSourceLocation::Kind::localFile)
        fail("a file URL not read from disk", url, path);
    if (folded(file.path) != folded(path))
        fail("a file URL read from another path", url, file.path);
    return 0;
}
