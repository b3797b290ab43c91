#pragma once

// The bindings that fill and prune the engine's audio buffers: "__loadAudioResource__" (source URL,
// key), answered from a job on the editor's worker pool, and "__clearAudioResourceCache__", which
// drops every buffer no node holds and answers at once.

#include "BindingValue.h"

namespace korvex {

class IntegrationAudioProcessorEditor;

// Message thread. The callbacks live in the editor's web view.
BindingCallback makeLoadAudioResourceBinding(IntegrationAudioProcessorEditor& editor);
BindingCallback makeClearAudioResourceCacheBinding(IntegrationAudioProcessorEditor& editor);

}  // namespace korvex
