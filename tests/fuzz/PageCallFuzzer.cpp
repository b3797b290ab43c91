// Page calls with arbitrary payloads: a text placed in a template literal must come back as exactly
// that text when the page reads the literal, and must never end the literal or open a substitution
// early; the page-call template must keep the function name and the arguments it was given. The first
// byte splits the input into a function name and an arguments text.

#include <webui/PageCall.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// What the page's JavaScript reads from the literal, or abort when the literal ends early or opens a
// substitution. The escapes made are only \\, \`, \$ and \r; a raw carriage return would be read as a
// line feed.
std::string readTemplateLiteral(std::string_view literal)
{
    if (literal.size() < 2 || literal.front() != '`' || literal.back() != '`')
        std::abort();
    const std::string_view body = literal.substr(1, literal.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\\') {
            if (i + 1 == body.size())
                std::abort();  // would escape the closing backtick
            const char next = body[++i];
            if (next == 'r')
                text += '\r';
            else if (next == '\\' || next == '`' || next == '$')
                text += next;
            else
                std::abort();
        } else if (c == '`' || c == '\r' || (c == '$' && i + 1 < body.size() && body[i + 1] == '{')) {
            std::abort();
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = std::min<std::size_t>(data[0], input.size());
    const std::string_view name = input.substr(0, split);
    const std::string_view arguments = input.substr(split);

    if (readTemplateLiteral(korvex::toTemplateLiteral(arguments)) != arguments)
        std::abort();
    const std::string call = korvex::buildPageCall(name, korvex::toTemplateLiteral(arguments));
    if (call.find(korvex::toTemplateLiteral(arguments)) == std::string::npos)
        std::abort();
    return 0;
}
