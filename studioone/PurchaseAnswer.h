#pragma once

// Reading the asset service's answer to a purchase: where the download is. Pure functions of the
// answer's text, on any thread.

#include <string>
#include <string_view>

namespace korvex {

// "user_credit_spend" -> "download_url" of a purchase answer, or "" when either is missing, the URL
// is not a string or the answer is not JSON.
std::string downloadUrlFromAnswer(std::string_view answer);

// The address the download is read from: the answer's download URL when its scheme is http or https
// (in any letter case), else "". JUCE would open a file: address from the local disk, and the answer comes from
// the network.
std::string downloadAddressFromAnswer(std::string_view answer);

}  // namespace korvex
