#include "ProcessorFactory.h"

#include <studioone/ExtensionManager.h>
#include <webui/IntegrationAudioProcessorEditor.h>

namespace korvex {

std::unique_ptr<IntegrationAudioProcessor> createIntegrationProcessor()
{
    auto eventBus = std::make_shared<EventBus>();
    IntegrationAudioProcessor::Configuration configuration;
    configuration.eventBus = eventBus;
    configuration.extensionManager = std::make_shared<ExtensionManager>(eventBus);
    // The editor gets a weak reference: the bus belongs to the processor, which outlives every editor.
    configuration.editorFactory = [eventBus](IntegrationAudioProcessor& processor) -> juce::AudioProcessorEditor* {
        IntegrationAudioProcessorEditor::Configuration editorConfiguration;
        editorConfiguration.eventBus = eventBus;
        return new IntegrationAudioProcessorEditor(processor, std::move(editorConfiguration));
    };
    return std::make_unique<IntegrationAudioProcessor>(std::move(configuration));
}

}  // namespace korvex
