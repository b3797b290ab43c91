#pragma once

// Scripts that call a named function of the page, if the page defines it. Any thread may build one;
// publishing happens on the message thread (topic "javascript-eval-requested").

#include <string>
#include <string_view>

namespace korvex {

// Fills the page-call template with the function name and the arguments text (inserted verbatim).
std::string buildPageCall(std::string_view functionName, std::string_view argumentsText);

// A JavaScript template literal whose value is exactly text: backslash, backtick and "${" are escaped,
// a carriage return is written as \r (the page would read a raw one as a line feed), everything else is
// placed verbatim between the backticks.
std::string toTemplateLiteral(std::string_view text);

}  // namespace korvex
