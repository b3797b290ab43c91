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

// The operating system as the user agent names it: the distribution's name and version from an
// os-release text (NAME and VERSION_ID: "Debian GNU/Linux 12"; NAME alone for a distribution without
// versions), or, when the text names none, "Linux" and the kernel release ("Linux 6.1.0-18-amd64").
// Printable ASCII only: the text is sent in request headers.
std::string operatingSystemName(std::string_view osRelease, std::string_view kernelRelease);

// The same for this machine: /etc/os-release (else /usr/lib/os-release) and the running kernel's
// release. Reads files.
std::string currentOperatingSystemName();

// The user agent of this process: the plug-in's version, the operating system's name and version, and
// JUCE's description of the host.
std::string currentUserAgent();

}  // namespace korvex
