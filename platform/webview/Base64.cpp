/*
 * Encodes bytes as standard padded Base64, turning each group of three bytes into four characters
 * and padding a short tail with '='.
 */
#include "Base64.h"

namespace korvex::webview {

std::string encodeBase64(std::span<const std::uint8_t> bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Reserves four characters per started group of three: 5 bytes reserve (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t word = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(word >> 18) & 63];
        out += alphabet[(word >> 12) & 63];
        out += alphabet[(word >> 6) & 63];
        out += alphabet[word & 63];
    }
    // Example: a single leftover byte 0x4D gives word 0x4D0000, so the indices are 19 and 16,
    // written as "TQ=="; two leftover bytes fill three characters and one '='.
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t word = (std::uint32_t(bytes[i]) << 16) | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0u);
        out += alphabet[(word >> 18) & 63];
        out += alphabet[(word >> 12) & 63];
        out += rest == 2 ? alphabet[(word >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace korvex::webview
