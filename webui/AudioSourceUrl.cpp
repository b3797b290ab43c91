#include "AudioSourceUrl.h"

#include <cstddef>

namespace korvex {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithAscii(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != prefix[i])
            return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A file URL's path as bytes: "%" and two hex digits is the byte they spell, anything else (a "+" or
// a "%" without digits included) stands for itself. Empty when the path would hold a NUL, which no
// file's path can.
std::string decodedPath(std::string_view encoded)
{
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 && hexValue(encoded[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            i += 2;
        }
        if (c == '\0')
            return {};
        path += c;
    }
    return path;
}

}  // namespace

AudioSourceLocation locateAudioSource(std::string_view url)
{
    if (startsWithAscii(url, "http://") || startsWithAscii(url, "https://"))
        return {AudioSourceLocation::Kind::web, {}};
    if (! startsWithAscii(url, "file:"))
        return {};

    // The query and the fragment are no part of the path.
    std::string_view rest = url.substr(5);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        // A host other than this machine's names a file this process cannot open.
        const std::size_t pathStart = rest.find('/', 2);
        const std::string_view host = rest.substr(2, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - 2);
        if (pathStart == std::string_view::npos || ! (host.empty() || (host.size() == 9 && startsWithAscii(host, "localhost"))))
            return {AudioSourceLocation::Kind::localFile, {}};
        rest = rest.substr(pathStart);
    }
    if (! rest.starts_with('/'))
        return {AudioSourceLocation::Kind::localFile, {}};
    return {AudioSourceLocation::Kind::localFile, decodedPath(rest)};
}

}  // namespace korvex
