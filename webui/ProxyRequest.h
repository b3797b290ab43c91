#pragma once

// The page's outbound POST requests ("__proxyPostRequest__"): sent from native code, so the browser's
// cross-origin rules do not apply to them.
//
// Preparing reads the call's arguments (message thread); sending blocks on the network (a worker).

#include "BindingValue.h"

#include <optional>
#include <string>

namespace korvex {

struct ProxyRequest {
    std::string url;          // the page's address text, sent as it is
    std::string body;         // compact JSON of the body, or its members URL-encoded
    std::string headerLines;  // the one extra header line: the body's content type
};

// Any thread. Reads (URL text, body, form flag): throws std::runtime_error with the page's rejection
// text for a URL that is not text, a flag that is not a bool, or a form body that is not an object
// ("Value is not a string", "Value is not a bool", "This value is not an object"). A form's member
// that is not a string is sent as an empty value.
ProxyRequest prepareProxyRequest(const BindingValue& url, const BindingValue& body, const BindingValue& form);

// Worker thread; blocks until the whole answer is read. Nothing when no connection could be made
// (or the address is not http or https: the page must not reach local files or other protocols this
// way); otherwise the response: {"body": text, "status": code}, whatever the status. An empty answer
// body throws std::runtime_error(emptyProxyBodyError).
std::optional<BindingValue> sendProxyRequest(const ProxyRequest& request);

inline constexpr const char* emptyProxyBodyError = "Failed to read device code endpoint";
inline constexpr const char* jsonContentTypeHeader = "content-type: application/json\n";
inline constexpr const char* formContentTypeHeader = "content-type: application/x-www-form-urlencoded\n";

}  // namespace korvex
