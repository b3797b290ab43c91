#pragma once

// The plug-in compatibility class of the module's factory: tells the host which classes the audio
// component replaces, as a JSON array. Reference counted in the COM way (one reference for the creator,
// deleted at 0); queryInterface answers IPluginCompatibility's IID and FUnknown's.
//
// Any thread but the audio thread: the description is made with a temporary processor.

#include "IPluginCompatibility.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace juce {

class JucePluginCompatibility final : public korvex::host::IPluginCompatibility {
public:
    // Makes a processor as the VST3 wrapper makes it, for as long as the description takes.
    using ProcessorFactory = std::function<std::unique_ptr<AudioProcessor>()>;

    explicit JucePluginCompatibility(ProcessorFactory createProcessor);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // Writes the description in one write and returns that write's result.
    Steinberg::tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) override;

private:
    ~JucePluginCompatibility() = default;

    const ProcessorFactory createProcessor;
    std::atomic<Steinberg::uint32> references {1};
};

// The description for a processor's client extensions (null when it has none): the JSON array of the
// classes its component replaces. JUCE 7's client extensions have no way to name any, so it is "[]".
std::string compatibilityDescription(VST3ClientExtensions* extensions);

}  // namespace juce

#pragma GCC diagnostic pop
