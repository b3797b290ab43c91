/*
 * Keeps a byte-ordered map of page keys to their callbacks and last URLs, and routes the host's
 * URL notices to them through the forwarding handler. attach unregisters the handler from the old
 * service, then registers every stored key with the new one; registerCallback adds a key and
 * registers it at once. Incoming URLs are matched to a key by suffix in map order: a received URL
 * is stored, a followed one runs the key's callback.
 */
#include "StudioOneUrlCallbackHandler.h"

#include "HostText.h"

#include <support/Logger.h>

namespace korvex {

StudioOneUrlCallbackHandler::StudioOneUrlCallbackHandler() : handler(Steinberg::owned(new Handler(*this))) {}

StudioOneUrlCallbackHandler::~StudioOneUrlCallbackHandler()
{
    attach({});
    handler->disconnect();
}

void StudioOneUrlCallbackHandler::attach(Steinberg::IPtr<host::IUrlCallbackService> next)
{
    runWithMessageManagerLock([this, &next] {
        if (next.get() == service.get())
            return;
        if (service)
            service->unregisterUrlCallbacks(handler.get());
        service = std::move(next);
        // With a null service registerWithService returns at once, so detaching only unregisters.
        for (const auto& [key, entry] : entries)
            registerWithService(key);
    });
}

void StudioOneUrlCallbackHandler::registerCallback(std::function<void()> callback, const std::string& key)
{
    // try_emplace leaves an existing key untouched, so a repeated key keeps its first callback and
    // URL but is still registered with the service again.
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
    if (const auto result = service->registerUrlCallback(handler.get(), hostScheme.c_str(), hostKey.c_str()); result != Steinberg::kResultOk)
        logging::warn("The host refused to register a URL callback with result " + std::to_string(result));
}

std::optional<std::string> StudioOneUrlCallbackHandler::lookUp(const std::string& key) const
{
    const auto found = entries.find(key);
    return found == entries.end() ? std::nullopt : found->second.lastUrl;
}

StudioOneUrlCallbackHandler::Entry* StudioOneUrlCallbackHandler::match(const std::string& url)
{
    // The first matching key in ascending order wins: with keys "ab" and "b", the URL "xab" ends
    // with both and matches "ab", which sorts first.
    for (auto& [key, entry] : entries)
        if (url.size() >= key.size() && url.compare(url.size() - key.size(), key.size(), key) == 0)
            return &entry;
    return nullptr;
}

void StudioOneUrlCallbackHandler::receiveUrl(const std::string& url)
{
    // A URL that ends with no registered key is dropped.
    if (auto* entry = match(url))
        entry->lastUrl = url;
}

void StudioOneUrlCallbackHandler::followUrl(const std::string& url)
{
    // A copy: the callback may register keys, which must not move the entry under the running call.
    if (auto* entry = match(url); entry != nullptr && entry->callback) {
        const auto callback = entry->callback;
        callback();
    }
}

Steinberg::tresult PLUGIN_API StudioOneUrlCallbackHandler::Handler::onUrlReceived(const host::TChar* url)
{
    forward([text = toUtf8(url)](StudioOneUrlCallbackHandler& owner) { owner.receiveUrl(text); });
    // The notice is acknowledged even when the URL matches no key.
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API StudioOneUrlCallbackHandler::Handler::onUrlCallback(const host::TChar* url)
{
    forward([text = toUtf8(url)](StudioOneUrlCallbackHandler& owner) { owner.followUrl(text); });
    return Steinberg::kResultOk;
}

}  // namespace korvex
