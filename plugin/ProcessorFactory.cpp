#include "ProcessorFactory.h"

#include <studioone/ExtensionManager.h>
#include <webui/BackgroundEditor.h>

namespace korvex {

std::unique_ptr<IntegrationAudioProcessor> createIntegrationProcessor()
{
    auto eventBus = std::make_shared<EventBus>();
    IntegrationAudioProcessor::Configuration configuration;
    configuration.eventBus = eventBus;
    configuration.extensionManager = std::make_shared<ExtensionManager>(eventBus);
    configuration.editorFactory = [](IntegrationAudioProcessor& processor) -> juce::AudioProcessorEditor* {
        return new BackgroundEditor(processor);
    };
    return std::make_unique<IntegrationAudioProcessor>(std::move(configuration));
}

}  // namespace korvex
