#include "EditorBindings.h"

#include "EngineBindings.h"
#include "IntegrationAudioProcessorEditor.h"

namespace korvex {

namespace {

BindingCallback applyInstructions(IntegrationAudioProcessorEditor& editor)
{
    return makeApplyInstructionsBinding(editor.getProcessor());
}

BindingCallback rebuildElemRuntime(IntegrationAudioProcessorEditor& editor)
{
    return makeRebuildElemRuntimeBinding(editor.getProcessor());
}

BindingCallback gcElemRuntime(IntegrationAudioProcessorEditor& editor)
{
    return makeGcElemRuntimeBinding(editor.getProcessor());
}

BindingCallback requestStateUpdate(IntegrationAudioProcessorEditor& editor)
{
    return makeRequestStateUpdateBinding(editor.getProcessor());
}

BindingCallback requestLatestState(IntegrationAudioProcessorEditor& editor)
{
    return makeRequestLatestStateBinding(editor.getProcessor());
}

// Never answered: the page must not wait for it.
BindingCallback notifyReady(IntegrationAudioProcessorEditor& editor)
{
    return [safeEditor = juce::Component::SafePointer<IntegrationAudioProcessorEditor>(&editor)](const BindingValue&, BindingCompletion) {
        if (safeEditor != nullptr)
            safeEditor->fadeInWebView();
    };
}

}  // namespace

const std::array<EditorBinding, 21> editorBindings {{
    {"__applyInstructions__", applyInstructions},
    {"__rebuildElemRuntime__", rebuildElemRuntime},
    {"__gcElemRuntime__", gcElemRuntime},
    {"__loadAudioResource__", nullptr},          // audio resource loading
    {"__clearAudioResourceCache__", nullptr},    // audio resource loading
    {"__requestStateUpdate__", requestStateUpdate},
    {"__proxyPostRequest__", nullptr},           // service bindings
    {"__getAuthCredentials__", nullptr},         // service bindings
    {"__storeAuthCredentials__", nullptr},       // service bindings
    {"__clearCookies__", nullptr},               // service bindings
    {"__getNavigationAvailability__", nullptr},  // service bindings
    {"__openInExternalBrowser__", nullptr},      // service bindings
    {"__requestLatestState__", requestLatestState},
    {"__getBaseUrlForNativeFetch__", nullptr},   // service bindings
    {"__performDrag__", nullptr},                // service bindings
    {"__sendSpaceKeyEvent__", nullptr},          // service bindings
    {"__sendBackspaceKeyEvent__", nullptr},      // service bindings
    {"__sendCtrlKeyEvent__", nullptr},           // service bindings
    {"__log__", nullptr},                        // service bindings
    {"__saveLogsToDisk__", nullptr},             // service bindings
    {"__notifyReady__", notifyReady},
}};

}  // namespace korvex
