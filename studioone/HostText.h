#pragma once

// Conversions between the host's UTF-16 text and our UTF-8 strings. Any thread.

#include "HostInterfaces.h"

#include <string>
#include <string_view>

namespace korvex {

// UTF-8 of a zero-terminated UTF-16 text; null gives "". Unpaired surrogates become U+FFFD.
std::string toUtf8(const host::TChar* text);

// UTF-16 of UTF-8 text. Invalid bytes become U+FFFD.
std::u16string toUtf16(std::string_view text);

// The host's 8-bit text; null gives "".
inline std::string fromHostText(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace korvex
