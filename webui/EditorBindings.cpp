/*
 * Lists the bindings the editor puts into the page, pairing each name with a factory that makes
 * its callback for one editor. Engine bindings need the processor, so small adapters here take the
 * editor and pass its processor on. The other factories take the editor directly. The table holds
 * 21 entries, one per name.
 */
#include "EditorBindings.h"

#include "EngineBindings.h"
#include "IntegrationAudioProcessorEditor.h"
#include "LoadingBindings.h"
#include "ServiceBindings.h"

namespace korvex {

namespace {

// Each adapter only turns the editor into its processor. The callback built by the engine factory
// captures the processor, not the editor.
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
    // The SafePointer reads null once the editor is deleted, so a late call does nothing. Dropping
    // the completion leaves the page's promise pending and its _fnBindings entry in place.
    return [safeEditor = juce::Component::SafePointer<IntegrationAudioProcessorEditor>(&editor)](const BindingValue&, BindingCompletion) {
        if (safeEditor != nullptr)
            safeEditor->fadeInWebView();
    };
}

}  // namespace

// Entries are bound from top to bottom, so __notifyReady__ is bound after every other function.
const std::array<EditorBinding, 21> editorBindings {{
    {"__applyInstructions__", applyInstructions},
    {"__rebuildElemRuntime__", rebuildElemRuntime},
    {"__gcElemRuntime__", gcElemRuntime},
    {"__loadAudioResource__", makeLoadAudioResourceBinding},
    {"__clearAudioResourceCache__", makeClearAudioResourceCacheBinding},
    {"__requestStateUpdate__", requestStateUpdate},
    {"__proxyPostRequest__", makeProxyPostRequestBinding},
    {"__getAuthCredentials__", makeGetAuthCredentialsBinding},
    {"__storeAuthCredentials__", makeStoreAuthCredentialsBinding},
    {"__clearCookies__", makeClearCookiesBinding},
    {"__getNavigationAvailability__", makeGetNavigationAvailabilityBinding},
    {"__openInExternalBrowser__", makeOpenInExternalBrowserBinding},
    {"__requestLatestState__", requestLatestState},
    {"__getBaseUrlForNativeFetch__", makeGetBaseUrlForNativeFetchBinding},
    {"__performDrag__", makePerformDragBinding},
    {"__sendSpaceKeyEvent__", makeSendSpaceKeyEventBinding},
    {"__sendBackspaceKeyEvent__", makeSendBackspaceKeyEventBinding},
    {"__sendCtrlKeyEvent__", makeSendCtrlKeyEventBinding},
    {"__log__", makeLogBinding},
    {"__saveLogsToDisk__", makeSaveLogsToDiskBinding},
    {"__notifyReady__", notifyReady},
}};

}  // namespace korvex
