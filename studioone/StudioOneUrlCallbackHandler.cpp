#include "StudioOneUrlCallbackHandler.h"

#include "HostText.h"

#include <support/Logger.h>

namespace korvex {

StudioOneUrlCallbackHandler::~StudioOneUrlCallbackHandler()
{
    attach({});
}

void StudioOneUrlCallbackHandler::attach(Steinberg::IPtr<host::IUrlCallbackService> next)
{
    if (next.get() == service.get())
        return;
    if (service)
        service->unregisterUrlCallbacks(this);
    service = std::move(next);
    for (const auto& [key, entry] : entries)
        registerWithService(key);
}

void StudioOneUrlCallbackHandler::registerCallback(std::function<void()> callback, const std::string& key)
{
    entries.try_emplace(key, Entry {std::move(callback), std::nullopt});
    registerWithService(key);
}

void StudioOneUrlCallbackHandler::registerWithService(const std::string& key)
{
    if (!service)
        return;
    const auto hostScheme = toUtf16(scheme);
    const auto hostKey = toUtf16(key);
    // The key stays out of the log: the page may use a one-time sign-in state as its key.
    if (const auto result = service->registerUrlCallback(this, hostScheme.c_str(), hostKey.c_str()); result != Steinberg::kResultOk)
        logging::warn("The host refused to register a URL callback with result " + std::to_string(result));
}

std::optional<std::string> StudioOneUrlCallbackHandler::lookUp(const std::string& key) const
{
    const auto found = entries.find(key);
    return found == entries.end() ? std::nullopt : found->second.lastUrl;
}

StudioOneUrlCallbackHandler::Entry* StudioOneUrlCallbackHandler::match(const std::string& url)
{
    for (auto& [key, entry] : entries)
        if (url.size() >= key.size() && url.compare(url.size() - key.size(), key.size(), key) == 0)
            return &entry;
    return nullptr;
}

Steinberg::tresult PLUGIN_API StudioOneUrlCallbackHandler::onUrlReceived(const host::TChar* url)
{
    relay.run([this, text = toUtf8(url)] {
        if (auto* entry = match(text))
            entry->lastUrl = text;
    });
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API StudioOneUrlCallbackHandler::onUrlCallback(const host::TChar* url)
{
    relay.run([this, text = toUtf8(url)] {
        // A copy: the callback may register keys, which must not move the entry under the running call.
        if (auto* entry = match(text); entry != nullptr && entry->callback) {
            const auto callback = entry->callback;
            callback();
        }
    });
    return Steinberg::kResultOk;
}

}  // namespace korvex
