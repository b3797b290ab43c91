#pragma once

// Opening an address in the user's default browser. The address usually comes from the page, so it is
// never pasted into a command line: xdg-open receives it as one element of its argument vector, and
// only web and mail addresses are opened (no local files, no other schemes, nothing that could be read
// as an option).
//
// Threads: any.

#include <string>
#include <string_view>

namespace korvex::webview {

// True for an http, https or mailto address without control characters.
bool isOpenableAddress(std::string_view address);

// Starts xdg-open (the first on the user's search path) for the address, detached from this process
// (it never becomes our zombie and keeps running if we exit). True when it was started; whether a
// browser then opens is not known.
bool openInDefaultBrowser(std::string_view address);

// The same with another opener program (tests): run as `opener <address>`.
bool openInDefaultBrowser(std::string_view address, const char* opener);

}  // namespace korvex::webview
