#pragma once

// A processor as the plug-in creates it, and its window with the demo front end loaded in the shared
// browser, for the tests that drive the service bindings through the page.

#include "../browser/PageHarness.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvex::test {

class ServicePageFixture : public testing::Test {
protected:
    void SetUp() override
    {
        processor = createIntegrationProcessor();
        IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser = sharedBrowser();
        editor = std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
        ASSERT_TRUE(editor->getWebView().hasBrowser());
        ASSERT_TRUE(waitForPage(view(), "__saveLogsToDisk__"));
    }
    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    WebView& view() { return editor->getWebView(); }

    // How a call of a page function ends: {"resolved": value} or {"rejected": text}. Worker answers
    // may take a while on a busy machine: no short deadline here.
    Json call(const std::string& expression)
    {
        using namespace std::chrono_literals;
        return runInPage(view(), "(async () => window." + expression + ")().then((value) => ({resolved: value === undefined ? null : value}), "
                                 "(error) => ({rejected: error}))",
                         60s);
    }

    std::unique_ptr<IntegrationAudioProcessor> processor;
    std::unique_ptr<IntegrationAudioProcessorEditor> editor;
};

}  // namespace korvex::test
