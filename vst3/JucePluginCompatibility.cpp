#include "JucePluginCompatibility.h"

#include <utility>

namespace korvex::host {
DEF_CLASS_IID(IPluginCompatibility)
}  // namespace korvex::host

namespace juce {

JucePluginCompatibility::JucePluginCompatibility(ProcessorFactory createProcessor)
    : createProcessor(std::move(createProcessor))
{
}

Steinberg::tresult PLUGIN_API JucePluginCompatibility::queryInterface(const Steinberg::TUID iid, void** object)
{
    if (object == nullptr)
        return Steinberg::kInvalidArgument;
    if (Steinberg::FUnknownPrivate::iidEqual(iid, IPluginCompatibility::iid)
        || Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
        addRef();
        *object = static_cast<IPluginCompatibility*>(this);
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNotImplemented;
}

Steinberg::uint32 PLUGIN_API JucePluginCompatibility::addRef()
{
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

Steinberg::uint32 PLUGIN_API JucePluginCompatibility::release()
{
    const auto remaining = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
        delete this;
    return remaining;
}

Steinberg::tresult PLUGIN_API JucePluginCompatibility::getCompatibilityJSON(Steinberg::IBStream* stream)
{
    if (stream == nullptr)
        return Steinberg::kInvalidArgument;
    std::string description;
    {
        // JUCE is set up for as long as the processor lives, as the wrapper does for its component.
        const ScopedJuceInitialiser_GUI juceInitialiser;
        const auto processor = createProcessor ? createProcessor() : nullptr;
        // JUCE 7's wrapper finds a processor's client extensions the same way.
        description = compatibilityDescription(dynamic_cast<VST3ClientExtensions*>(processor.get()));
    }
    return stream->write(description.data(), static_cast<Steinberg::int32>(description.size()), nullptr);
}

std::string compatibilityDescription(VST3ClientExtensions*)
{
    // Each entry would name a class the component replaces; there are none to name.
    auto classes = var(Array<var>());
    return JSON::toString(classes, true).toStdString();
}

}  // namespace juce
