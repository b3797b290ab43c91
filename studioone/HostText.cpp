/*
 * Converts between the host's zero-terminated UTF-16 text and UTF-8 strings by decoding to code
 * points and re-encoding them, with U+FFFD standing in for anything that is not a character, so
 * neither direction fails or stops early.
 */
#include "HostText.h"

namespace korvex {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Encodes one code point of at most U+10FFFF in 1 to 4 bytes; 0xE9 gives 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string toUtf8(const host::TChar* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (const host::TChar* p = text; *p != 0; ++p) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(*p));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Reading p[1] stays inside the text: at worst it is the terminator, which is no low
            // surrogate, so p is not moved past it.
            const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(p[1]));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // For 0xD83D then 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++p;
                continue;
            }
            appendUtf8(out, replacement);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            appendUtf8(out, replacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    // One UTF-8 byte never yields more than one UTF-16 unit, so the byte count bounds the result.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Sequence length from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4; a
        // continuation byte or one of 0xF8 and above gives 0 and so U+FFFD.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t c = replacement;
        std::size_t advance = 1;  // an invalid byte is replaced on its own; the next one starts afresh
        if (length == 1) {
            c = lead;
        } else if (length > 1 && i + static_cast<std::size_t>(length) <= text.size()) {
            c = lead & (0x7F >> length);
            bool valid = true;
            for (int k = 1; k < length; ++k) {
                const auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
                valid = valid && (cont & 0xC0) == 0x80;
                c = (c << 6) | (cont & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are not characters.
            static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            // 0xC0 0x80 decodes to 0, below the 2-byte minimum 0x80, so only the lead is replaced
            // and 0x80 then becomes a second U+FFFD.
            if (!valid || c < minimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                c = replacement;
            else
                advance = static_cast<std::size_t>(length);
        }
        i += advance;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace korvex
