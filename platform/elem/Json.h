#pragma once

// JSON text <-> runtime values. Message thread (or any thread that owns the value).

#include "Value.h"

#include <string>
#include <string_view>

namespace elem::js {

// Parses exactly one JSON value (no comments, nothing but whitespace after it, nesting up to 256
// levels). Every number becomes a Number; when an object repeats a key the first member wins. Throws std::runtime_error with
// "Parse error:<parser's description>" on a syntax error, or "Failed to parse json string." otherwise.
Value parseJSON(std::string_view text);

// Serialises with ", " and ": " separators, object keys ascending, numbers as the shortest text that
// reads back the same (".0" added to integral values, non-finite values as null), invalid UTF-8 replaced
// by U+FFFD. Undefined becomes null. Throws std::runtime_error for a Function.
std::string serialize(const Value& value);
void appendSerialized(std::string& out, const Value& value);

}  // namespace elem::js
