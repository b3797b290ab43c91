// Call messages as the page posts them, through the handler's reading of the message, the typed reads
// that bindings make of their arguments, and the scripts that settle the call. Messages that no binding
// answers and arguments of the wrong type are fine (the handler ignores the one, the binding rejects the
// other); a crash, a sanitizer finding (a call id converted out of range included) or an exception the
// reads do not document is not.

#include <webui/BindingScripts.h>
#include <webui/BindingValue.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::string message(reinterpret_cast<const char*>(data), size);
    const auto call = parseBindingCall(message);
    if (! call)
        return 0;
    const std::string resolve = buildResolveScript(call->callId, call->arguments);
    const std::string reject = buildRejectScript(call->callId, call->name);
    if (resolve.find("window._fnBindings[") != 0 || reject.find("window._fnBindings[") != 0)
        std::abort();
    if (call->arguments.is_array()) {
        for (const BindingValue& argument : call->arguments) {
            // Each read either returns the value or rejects with the contract's text.
            try { (void) readString(argument); } catch (const std::runtime_error&) {}
            try { (void) readBool(argument); } catch (const std::runtime_error&) {}
            try { (void) readObject(argument); } catch (const std::runtime_error&) {}
        }
    }
    return 0;
}
