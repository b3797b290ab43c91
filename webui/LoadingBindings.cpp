/*
 * Makes the two audio-resource bindings. The load binding holds only a SafePointer to the editor
 * and defers to the static loadAudioResource, which hands the processor, the worker pool and the
 * editor to startAudioResourceLoad. The clear binding holds the processor directly and answers
 * immediately.
 */
#include "LoadingBindings.h"

#include "AudioResourceLoader.h"
#include "IntegrationAudioProcessorEditor.h"

#include <plugin/IntegrationAudioProcessor.h>

namespace korvex {

void IntegrationAudioProcessorEditor::loadAudioResource(const BindingValue& arguments, BindingCompletion completion,
                                                        juce::Component::SafePointer<IntegrationAudioProcessorEditor> editor)
{
    // The completion is dropped here without ever being called.
    if (editor == nullptr)
        return;  // nobody left to answer
    // The loader receives the editor as a plain Component SafePointer, enough to know whether it
    // is gone before answering.
    startAudioResourceLoad(arguments, std::move(completion), editor->getProcessor(), editor->getWorkerPool(),
                           juce::Component::SafePointer<juce::Component>(editor.getComponent()));
}

BindingCallback makeLoadAudioResourceBinding(IntegrationAudioProcessorEditor& editor)
{
    return [safeEditor = juce::Component::SafePointer<IntegrationAudioProcessorEditor>(&editor)](const BindingValue& arguments,
                                                                                                 BindingCompletion completion) {
        IntegrationAudioProcessorEditor::loadAudioResource(arguments, std::move(completion), safeEditor);
    };
}

// The processor outlives every editor, and so every binding that captures it.
BindingCallback makeClearAudioResourceCacheBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&processor = editor.getProcessor()](const BindingValue&, BindingCompletion completion) {
        processor.pruneSharedResources();
        // Always answers with two empty values, whatever the arguments were.
        completion({}, {});
    };
}

}  // namespace korvex
