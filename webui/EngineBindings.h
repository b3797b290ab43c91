#pragma once

// The bindings through which the page drives the audio engine and keeps its state in the processor.
// Each answers at once, on the message thread; the processor outlives every editor and so every
// binding that captures it.

#include "BindingValue.h"

namespace korvex {

class IntegrationAudioProcessor;

// "__applyInstructions__" (batch text, restart, followHost).
BindingCallback makeApplyInstructionsBinding(IntegrationAudioProcessor& processor);
// "__rebuildElemRuntime__": a new runtime, announced to the page before the call resolves.
BindingCallback makeRebuildElemRuntimeBinding(IntegrationAudioProcessor& processor);
// "__gcElemRuntime__": the ids of the removed nodes, ascending.
BindingCallback makeGcElemRuntimeBinding(IntegrationAudioProcessor& processor);
// "__requestStateUpdate__" (state text): stored and sent back to the page before the call resolves.
BindingCallback makeRequestStateUpdateBinding(IntegrationAudioProcessor& processor);
// "__requestLatestState__": the stored state sent to the page before the call resolves.
BindingCallback makeRequestLatestStateBinding(IntegrationAudioProcessor& processor);

inline constexpr const char* noRuntimeError = "No runtime receiver!";

}  // namespace korvex
