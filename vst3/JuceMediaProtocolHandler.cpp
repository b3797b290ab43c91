/*
 * Wraps a shared delegate for the host: queryInterface, addRef and release keep an atomic count
 * that starts at one. getProtocolName converts the delegate's scheme to UTF-16 once per process.
 * createClient gives each load a new client holding the same delegate.
 */
#include "JuceMediaProtocolHandler.h"

#include "JuceMediaProtocolClient.h"

#include <studioone/HostText.h>

#include <string>
#include <utility>

namespace juce {

JuceMediaProtocolHandler::JuceMediaProtocolHandler(std::shared_ptr<MediaProtocolDelegate> delegate)
    : delegate(std::move(delegate))
{
}

Steinberg::tresult PLUGIN_API JuceMediaProtocolHandler::queryInterface(const Steinberg::TUID iid, void** object)
{
    if (object == nullptr)
        return Steinberg::kInvalidArgument;
    if (Steinberg::FUnknownPrivate::iidEqual(iid, IMediaProtocolHandler::iid)) {
        // The reference taken here belongs to the caller, who must release it.
        addRef();
        *object = static_cast<IMediaProtocolHandler*>(this);
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNotImplemented;
}

Steinberg::uint32 PLUGIN_API JuceMediaProtocolHandler::addRef()
{
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

Steinberg::uint32 PLUGIN_API JuceMediaProtocolHandler::release()
{
    // acq_rel lets the deleting thread see every other holder's writes. From a count of 2, two
    // releases leave 1 and then 0, and only the second deletes.
    const auto remaining = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
        delete this;
    return remaining;
}

const korvex::host::TChar* PLUGIN_API JuceMediaProtocolHandler::getProtocolName()
{
    if (delegate == nullptr)
        return nullptr;
    // The host may keep the pointer, so the text lives as long as the module; the first handler to be
    // asked names it, safely against concurrent first calls.
    static const std::u16string name = korvex::toUtf16(delegate->getProtocolName().toStdString());
    // Being a function-local static, later handlers return the first handler's text even if their
    // delegate names another scheme.
    return name.c_str();
}

korvex::host::IMediaProtocolClient* PLUGIN_API JuceMediaProtocolHandler::createClient()
{
    return new JuceMediaProtocolClient(delegate);
}

}  // namespace juce
