/*
 * Builds the page stub that makes a binding callable, parses the call messages the stub posts, and
 * writes the scripts that settle each call. A call goes from the stub's postMessage, through
 * parseBindingCall, to a binding. The binding's answer becomes a resolve or reject script run in
 * the page. Both scripts find the pending promise by the id the stub stored under
 * window._fnBindings.
 */
#include "BindingScripts.h"

namespace korvex {

std::string buildBindingStub(std::string_view name)
{
    const std::string quotedName = quoteForPage(name);
    // An existing _fnBindings object is kept, so every stub shares one id counter. Ids are
    // pre-incremented from 1, so the first call gets 2 and 0 is never issued. The replacer turns
    // BigInt into text because JSON.stringify throws on it.
    return "(function() {\n"
           "  if (typeof window._fnBindings !== 'object' || window._fnBindings === null)\n"
           "    window._fnBindings = { messageID: 1 };\n"
           "  window[" + quotedName + "] = function(...params) {\n"
           "    const id = ++window._fnBindings.messageID;\n"
           "    const promise = new Promise((resolve, reject) => { window._fnBindings[id] = { resolve, reject }; });\n"
           "    const message = JSON.stringify({ id: id, fn: " + quotedName + ", params: params },\n"
           "      (key, value) => typeof value === 'bigint' ? value.toString() : value);\n"
           "    window.chrome.webview.postMessage(message);\n"
           "    return promise;\n"
           "  };\n"
           "})();\n";
}

std::optional<BindingCall> parseBindingCall(const std::string& message)
{
    const auto call = BindingValue::parse(message, nullptr, false);
    if (call.is_discarded() || ! call.is_object())
        return std::nullopt;
    const auto fn = call.find("fn");
    if (fn == call.end() || ! fn->is_string())
        return std::nullopt;
    std::int64_t callId = 0;
    if (const auto id = call.find("id"); id != call.end() && id->is_number()) {
        if (id->is_number_float()) {
            // Converting a double outside the 64-bit range (or NaN) to an integer is undefined.
            const double value = id->get<double>();
            if (value >= -0x1p63 && value < 0x1p63)
                callId = static_cast<std::int64_t>(value);
        } else {
            callId = id->get<std::int64_t>();
        }
    }
    // Zero also stands for an id that is missing, not a number, non-finite or out of range. For
    // example, an id of 3.7 gives call 3.
    if (callId == 0)
        return std::nullopt;
    const auto params = call.find("params");
    return BindingCall {fn->get<std::string>(), callId, params != call.end() ? *params : BindingValue()};
}

std::string itemReference(std::int64_t callId)
{
    return "window._fnBindings[" + std::to_string(callId) + "]";
}

std::string buildResolveScript(std::int64_t callId, const BindingValue& result)
{
    const std::string item = itemReference(callId);
    // Deleting the entry after settling it keeps _fnBindings from growing with every answered
    // call.
    return item + ".resolve(" + serializeForPage(result) + "); delete " + item + ";";
}

std::string buildRejectScript(std::int64_t callId, std::string_view error)
{
    const std::string item = itemReference(callId);
    return item + ".reject(" + quoteForPage(error) + "); delete " + item + ";";
}

}  // namespace korvex
