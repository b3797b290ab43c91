// The asset service's answers to a purchase through the reading of where the download is
// (downloadUrlFromAnswer, and downloadAddressFromAnswer, whose address alone is ever opened). The input
// is taken twice: as a whole answer, whose address must be an http or https one or nothing; and as a
// download URL in a well-formed answer beside other members, which must come back unchanged (and as
// the address exactly when its scheme is http or https).

#include <studioone/PurchaseAnswer.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view answer, std::string_view address)
{
    std::fprintf(stderr, "%s\n  answer:  %.*s\n  address: %.*s\n", what, static_cast<int>(answer.size()), answer.data(),
                 static_cast<int>(address.size()), address.data());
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

bool isWebAddress(std::string_view address) { return startsWithAscii(address, "http://") || startsWithAscii(address, "https://"); }

// Whether text is UTF-8 a JSON string can carry: well-formed, no surrogate code points, no NUL.
bool isPlainUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || c == 0 || i + length > text.size())
            return false;
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string address = korvex::downloadAddressFromAnswer(input);
    if (! address.empty() && (! isWebAddress(address) || address != korvex::downloadUrlFromAnswer(input)))
        fail("an address the download must not open", input, address);

    if (isPlainUtf8(input)) {
        const std::string answer = R"({"user_credit_spend": {"id": "s-1", "credits": 3, "download_url": )" + jsonString(input) +
                                   R"(, "asset": {"download_url": "https://elsewhere/"}}, "balance": 7})";
        const std::string url = korvex::downloadUrlFromAnswer(answer);
        if (url != input)
            fail("the download URL read as another", answer, url);
        if (korvex::downloadAddressFromAnswer(answer) != (isWebAddress(input) ? url : std::string()))
            fail("the address differs from the download URL", answer, korvex::downloadAddressFromAnswer(answer));
    }
    return 0;
}
