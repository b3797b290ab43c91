#include <webui/PageCall.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvex;

namespace {

// Lines without their line feeds; text after the last line feed (none, for a page call) is dropped.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace

TEST(PageCall, FillsTheTemplateLineByLine)
{
    const std::string script = buildPageCall("__didRebuildElemRuntime__", "");
    EXPECT_EQ(linesOf(script), (std::vector<std::string> {
                                   "",
                                   "(function() {",
                                   "  if (typeof globalThis.__didRebuildElemRuntime__ !== 'function')",
                                   "    return false;",
                                   "",
                                   "  globalThis.__didRebuildElemRuntime__();",
                                   "  return true;",
                                   "})();",
                               }));
    EXPECT_EQ(script.back(), '\n');
    EXPECT_EQ(buildPageCall("%functionName%", "%arguments%").size(), 152u) << "the template itself, unfilled";
}

// The arguments are inserted verbatim after the name, so placeholders inside them stay as they are.
TEST(PageCall, InsertsTheArgumentsTextVerbatim)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"true", "  globalThis.f(true);"},
        {"3, 4", "  globalThis.f(3, 4);"},
        {"`%functionName% %arguments%`", "  globalThis.f(`%functionName% %arguments%`);"},
    };
    for (const auto& [arguments, sixthLine] : cases)
        EXPECT_EQ(linesOf(buildPageCall("f", arguments)).at(5), sixthLine) << arguments;
}

TEST(PageCall, TemplateLiteralsCarryAnyTextUnchanged)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"", "``"},
        {R"({"events": [], "hostBpm": 120.0})", R"(`{"events": [], "hostBpm": 120.0}`)"},
        {"$5 {not a substitution} $", "`$5 {not a substitution} $`"},
        {R"(a\b`c${d})", R"(`a\\b\`c\${d}`)"},
        {R"(\${)", R"(`\\\${`)"},
        {"line\nbreak \xC3\xBC", "`line\nbreak \xC3\xBC`"},
        // A raw carriage return would reach the page as a line feed: JavaScript normalises line ends
        // inside template literals.
        {"crlf\r\nend\r", "`crlf\\r\nend\\r`"},
    };
    for (const auto& [text, literal] : cases)
        EXPECT_EQ(toTemplateLiteral(text), literal) << text;
}
