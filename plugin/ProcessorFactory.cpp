#include "ProcessorFactory.h"

#include <studioone/ExtensionBindings.h>
#include <studioone/ExtensionManager.h>
#include <webui/IntegrationAudioProcessorEditor.h>

namespace korvex {

std::unique_ptr<IntegrationAudioProcessor> createIntegrationProcessor(webview::LaunchSettings browser)
{
    auto eventBus = std::make_shared<EventBus>();
    auto extensionManager = std::make_shared<ExtensionManager>(eventBus);

    IntegrationAudioProcessor::Configuration configuration;
    configuration.eventBus = eventBus;
    configuration.extensionManager = extensionManager;
    // The editors get weak references: the bus and the manager belong to the processor, which outlives
    // every editor. The capture reader answers nothing once the manager is gone.
    configuration.editorFactory = [weakBus = std::weak_ptr<EventBus>(eventBus), weakManager = std::weak_ptr<ExtensionManager>(extensionManager),
                                   browser = std::move(browser)](IntegrationAudioProcessor& processor) -> juce::AudioProcessorEditor* {
        IntegrationAudioProcessorEditor::Configuration editorConfiguration;
        editorConfiguration.eventBus = weakBus;
        editorConfiguration.captureReader = makeCaptureReader(weakManager);
        editorConfiguration.browser = browser;
        return new IntegrationAudioProcessorEditor(processor, std::move(editorConfiguration));
    };
    auto processor = std::make_unique<IntegrationAudioProcessor>(std::move(configuration));

    // Every editor announces its web view on the bus before binding its own functions. An LV2 host has
    // none of the host extensions those functions reach, so in the LV2 build the page has none of them.
    if (processor->wrapperType != juce::AudioProcessor::wrapperType_LV2)
        eventBus->subscribe("web-view-created", makeWebViewObserver(*processor, extensionManager, eventBus));
    return processor;
}

}  // namespace korvex
