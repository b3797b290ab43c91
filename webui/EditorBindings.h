#pragma once

// The functions the editor binds into the page, in the order it binds them. A function whose factory is
// still empty is not built yet: it keeps its place in the list and is skipped.

#include "BindingValue.h"

#include <array>

namespace korvex {

class IntegrationAudioProcessorEditor;

struct EditorBinding {
    const char* name;
    // Message thread. Makes the callback for one editor; the callback lives in that editor's web view.
    BindingCallback (*make)(IntegrationAudioProcessorEditor& editor);
};

extern const std::array<EditorBinding, 21> editorBindings;

}  // namespace korvex
