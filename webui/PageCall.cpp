#include "PageCall.h"

namespace korvex {

namespace {

constexpr std::string_view pageCallTemplate = "\n(function() {\n  if (typeof globalThis.%functionName% !== 'function')\n    return false;\n\n"
                                              "  globalThis.%functionName%(%arguments%);\n  return true;\n})();\n";

// Replaces every occurrence left to right, never rescanning inserted text.
std::string replaceAll(std::string_view text, std::string_view placeholder, std::string_view replacement)
{
    std::string result;
    result.reserve(text.size() + replacement.size() * 2);
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(placeholder, start)) != std::string_view::npos; start = found + placeholder.size()) {
        result.append(text.substr(start, found - start));
        result.append(replacement);
    }
    result.append(text.substr(start));
    return result;
}

}  // namespace

std::string buildPageCall(std::string_view functionName, std::string_view argumentsText)
{
    return replaceAll(replaceAll(pageCallTemplate, "%functionName%", functionName), "%arguments%", argumentsText);
}

std::string toTemplateLiteral(std::string_view text)
{
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '`';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // JavaScript reads a raw CR or CR LF inside a template literal as LF; the escape keeps it.
            literal += "\\r";
            continue;
        }
        if (c == '\\' || c == '`' || (c == '$' && i + 1 < text.size() && text[i + 1] == '{'))
            literal += '\\';
        literal += c;
    }
    literal += '`';
    return literal;
}

}  // namespace korvex
