#pragma once

// The scripts of the binding contract: the page stub that makes window.<name> a promise-returning
// function, and the scripts that settle a call. Names and texts are placed as escaped string literals,
// never pasted.
//
// Threads: any.

#include "BindingValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// An immediately invoked function: window._fnBindings (created with messageID 1 when missing), and
// window[name] posting {"id","fn","params"} (BigInt as decimal text) through window.chrome.webview.
std::string buildBindingStub(std::string_view name);

// A call message that the page posts: {"id": <call id>, "fn": <binding name>, "params": <arguments>}.
struct BindingCall {
    std::string name;
    std::int64_t callId = 0;
    BindingValue arguments;  // null when the message has no "params"
};

// The call in a page message, or nothing for a message that no binding answers: not a JSON object, no
// string "fn", or no number "id" that is non-zero as a 64-bit integer (a fractional id counts as its
// whole part; one that is not finite or outside the 64-bit range counts as none).
std::optional<BindingCall> parseBindingCall(const std::string& message);

// window._fnBindings[<id>]
std::string itemReference(std::int64_t callId);

// window._fnBindings[<id>].resolve(<value>); delete window._fnBindings[<id>];
std::string buildResolveScript(std::int64_t callId, const BindingValue& result);

// window._fnBindings[<id>].reject(<error as a string>); delete window._fnBindings[<id>];
std::string buildRejectScript(std::int64_t callId, std::string_view error);

}  // namespace korvex
