#pragma once

// Base64 (standard alphabet, padded), for response bodies sent to the browser. Any thread.

#include <cstdint>
#include <span>
#include <string>

namespace korvex::webview {

std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace korvex::webview
