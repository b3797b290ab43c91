#pragma once

// The user agent the page and the asset server present: "Korvex DAW Integration/<version> (<OS>) <host>".
// Any thread.

#include <string>
#include <string_view>

namespace korvex {

inline constexpr std::string_view userAgentTemplate = "Korvex DAW Integration/% (%) %";
inline constexpr std::string_view pluginVersion = "1.1.1";

// Fills the template's three "%" in turn; each step replaces the first "%" of the previous result.
std::string buildUserAgent(std::string_view version, std::string_view operatingSystem, std::string_view host);

// The user agent of this process: the plug-in's version, JUCE's OS name and host description.
std::string currentUserAgent();

}  // namespace korvex
