#pragma once

// The values that cross the binding contract: call arguments from the page and answers to it. Objects
// keep their members in insertion order, as the page wrote them and as answers are written back.
//
// Threads: any (values are plain data); answers are only sent from the message thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvex {

using BindingValue = nlohmann::ordered_json;

// Settles one page call: an empty error resolves the page's promise with result (no value reads as
// null); a non-empty one rejects it with that text. Message thread only; copyable.
using BindingCompletion = std::function<void(const BindingValue& result, const std::string& error)>;

// A function bound into the page: receives the call's argument list ("params"; no value when the call
// had none) and answers through the completion, at once or later. Message thread.
using BindingCallback = std::function<void(const BindingValue& arguments, BindingCompletion completion)>;

// The answer texts of wrong arguments.
inline constexpr const char* invalidArgumentsError = "Invalid arguments";

// Typed reads of one argument: throw std::runtime_error with the page's rejection text for any other
// type ("Value is not a string", "Value is not a bool", "This value is not an object").
const std::string& readString(const BindingValue& value);
bool readBool(const BindingValue& value);
const BindingValue& readObject(const BindingValue& value);

// The compact form answers are written in: null for no value; integers in decimal; other numbers in the
// shortest form that reads back the same ("NaN", "Infinity", "-Infinity" as strings); strings quoted
// with every character outside printable ASCII as \u escapes of its UTF-16 units (invalid UTF-8 becomes
// U+FFFD); ", " between elements and members, ": " after names, members in insertion order.
std::string serializeForPage(const BindingValue& value);
void appendSerializedForPage(std::string& out, const BindingValue& value);
std::string quoteForPage(std::string_view text);

}  // namespace korvex
