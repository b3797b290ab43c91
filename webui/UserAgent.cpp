/*
 * Builds the user agent text from the plug-in version, an operating system name and the host
 * description. The operating system name comes from parsing os-release text into key/value pairs.
 * Each value is unquoted as a shell would and cut down to printable ASCII, and the kernel release
 * is the fallback when no NAME is given.
 */
#include "UserAgent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <map>

namespace korvex {

namespace {

// One os-release value as the shell would read it: quotes removed, and inside double quotes the
// backslash escapes of ", \, $ and ` undone.
std::string unquote(std::string_view value)
{
    // Only a value that starts and ends with the same quote character is unquoted. Single-quoted
    // text is kept as written; in "a\"b" the backslash goes and a"b remains, while a backslash
    // before any other character stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        if (quote == '\'')
            return std::string(value);
        std::string text;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size() && std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos)
                ++i;
            text += value[i];
        }
        return text;
    }
    return std::string(value);
}

// The text goes into a request header: printable ASCII only, without leading or trailing spaces.
std::string printable(std::string_view text)
{
    std::string kept;
    // Tabs, line-end bytes and every other byte outside 0x20 to 0x7E are dropped, including each
    // byte of a multibyte UTF-8 character. Only spaces are trimmed.
    for (const char c : text)
        if (c >= 0x20 && c <= 0x7E)
            kept += c;
    const auto first = kept.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

std::string readWhole(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file yields an empty string, which the caller treats as absent.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string buildUserAgent(std::string_view version, std::string_view operatingSystem, std::string_view host)
{
    std::string text(userAgentTemplate);
    for (const auto part : {version, operatingSystem, host})
        if (const auto mark = text.find('%'); mark != std::string::npos)
            text.replace(mark, 1, part);
    return text;
}

std::string operatingSystemName(std::string_view osRelease, std::string_view kernelRelease)
{
    std::map<std::string, std::string, std::less<>> values;
    for (std::size_t start = 0; start < osRelease.size();) {
        auto end = osRelease.find('\n', start);
        if (end == std::string_view::npos)
            end = osRelease.size();
        const std::string_view line = osRelease.substr(start, end - start);
        start = end + 1;
        const auto equals = line.find('=');
        // Blank lines, comments and lines without '=' are skipped. A repeated key keeps its last
        // value, and keys are used exactly as written, without trimming.
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        values[std::string(line.substr(0, equals))] = printable(unquote(line.substr(equals + 1)));
    }
    const auto name = values.find("NAME");
    // A NAME whose value is empty after cleaning counts as missing, so the kernel fallback
    // applies.
    if (name == values.end() || name->second.empty()) {
        const std::string kernel = printable(kernelRelease);
        return kernel.empty() ? "Linux" : "Linux " + kernel;
    }
    const auto version = values.find("VERSION_ID");
    if (version == values.end() || version->second.empty())
        return name->second;  // a distribution without versions, released continuously
    return name->second + " " + version->second;
}

std::string currentOperatingSystemName()
{
    std::string osRelease = readWhole("/etc/os-release");
    if (osRelease.empty())
        osRelease = readWhole("/usr/lib/os-release");
    struct utsname system {};
    // If uname fails, the kernel release is empty, so without a NAME the result is plain "Linux".
    const bool named = ::uname(&system) == 0;
    return operatingSystemName(osRelease, named ? system.release : "");
}

std::string currentUserAgent()
{
    return buildUserAgent(pluginVersion, currentOperatingSystemName(), juce::PluginHostType().getHostDescription());
}

}  // namespace korvex
