#include "BindingScripts.h"

namespace korvex {

std::string buildBindingStub(std::string_view name)
{
    const std::string quotedName = quoteForPage(name);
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

std::string itemReference(std::int64_t callId)
{
    return "window._fnBindings[" + std::to_string(callId) + "]";
}

std::string buildResolveScript(std::int64_t callId, const BindingValue& result)
{
    const std::string item = itemReference(callId);
    return item + ".resolve(" + serializeForPage(result) + "); delete " + item + ";";
}

std::string buildRejectScript(std::int64_t callId, std::string_view error)
{
    const std::string item = itemReference(callId);
    return item + ".reject(" + quoteForPage(error) + "); delete " + item + ";";
}

}  // namespace korvex
