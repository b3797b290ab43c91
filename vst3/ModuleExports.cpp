// The module's exported entry points. GetPluginFactory hands out our factory, which reaches JUCE's own
// factory for the audio component and the edit controller: the wrapper's entry point is compiled under
// the name juceWrapperGetPluginFactory (a compile definition on the wrapper's source). ModuleEntry and
// ModuleExit stay the wrapper's. Compiled into the module itself, whose only exports these are.

#include "JuceExtendedPluginFactory.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

extern "C" Steinberg::IPluginFactory* PLUGIN_API juceWrapperGetPluginFactory();

namespace {

// As the VST3 wrapper makes its processor.
std::unique_ptr<juce::AudioProcessor> createWrapperTypeProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

}  // namespace

#define KORVEX_EXPORT extern "C" __attribute__((visibility("default")))

// A new factory on every call, with one reference owned by the caller.
KORVEX_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    juce::JuceExtendedPluginFactory::Configuration configuration;
    // The wrapper's factory comes with a reference of ours.
    configuration.wrapperFactory = Steinberg::owned(juceWrapperGetPluginFactory());
    configuration.createProcessor = createWrapperTypeProcessor;
    return new juce::JuceExtendedPluginFactory(std::move(configuration));
}

// Loaders that look for these find them; the module needs nothing done at either point.
KORVEX_EXPORT bool InitDll()
{
    return true;
}

KORVEX_EXPORT bool ExitDll()
{
    return true;
}
