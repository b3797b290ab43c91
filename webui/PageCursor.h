#pragma once

// The mouse cursor over the painted page, as a browser window shows it. The browser has no window of
// its own to set a cursor on, so a script in the page's own documents works out the cursor under the
// pointer (the CSS cursor of what it points at; for "auto", an I-beam over editable fields and
// selectable text, the arrow elsewhere) and reports it through a bound function when it changes. The
// component showing the page takes the matching cursor. A cursor image of the page's own (or a data URL)
// goes as PNG data with its hot spot; one the page cannot read shows the keyword after it.
//
// Threads: message thread.

#include "WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// The bound function the page script reports to.
inline constexpr const char* pageCursorBinding = "__korvexCursor__";

// Makes target's mouse cursor follow the page of view from now on (nothing without a browser). The
// binding holds target weakly: reports after it is gone are dropped.
void followPageCursor(WebView& view, juce::Component& target);

// The script that reports the cursor under the pointer; it copes with running twice in one document.
std::string buildPageCursorScript();

// The cursor shown for a CSS cursor keyword ("pointer", "text", "ew-resize", ...). Keywords without a
// cursor of their own here, and unknown ones, show the arrow.
juce::MouseCursor cursorForPage(std::string_view keyword);

// The cursor of a page's cursor image: a PNG data URL of at most 128 pixels a side, its hot spot kept
// within it; nothing for anything else.
std::optional<juce::MouseCursor> imageCursorForPage(const std::string& png, double hotX, double hotY);

}  // namespace korvex
