/*
 * Pulls the download URL out of a purchase answer's JSON and passes it on only when its scheme is
 * http or https, compared without regard to ASCII letter case.
 */
#include "PurchaseAnswer.h"

#include <nlohmann/json.hpp>

namespace korvex {

namespace {

// lowerPrefix must already be lowercase: only A to Z in text are folded before the byte-wise
// comparison.
bool startsWithAsciiIgnoringCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerPrefix[i])
            return false;
    }
    return true;
}

}  // namespace

// A strict parser: the answer comes from the network, and JUCE's reads a long integer with signed
// overflow.
std::string downloadUrlFromAnswer(std::string_view answer)
{
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the result is empty.
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (! parsed.is_object())
        return {};
    const auto spend = parsed.find("user_credit_spend");
    if (spend == parsed.end() || ! spend->is_object())
        return {};
    const auto address = spend->find("download_url");
    return address != spend->end() && address->is_string() ? address->get<std::string>() : std::string();
}

std::string downloadAddressFromAnswer(std::string_view answer)
{
    auto address = downloadUrlFromAnswer(answer);
    if (startsWithAsciiIgnoringCase(address, "https://") || startsWithAsciiIgnoringCase(address, "http://"))
        return address;
    return {};
}

}  // namespace korvex
