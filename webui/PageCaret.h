#pragma once

// Where the page's text caret is, for the desktop's input method: its candidate window opens there, as
// it does under the caret of a browser window. A script in the page's own documents reports the caret
// through a bound function when an editable element gains the focus and as text is composed in it: the
// selection's place in an editable element, or the bottom left of a text field (the place of the caret
// inside a field is not readable from the page).
//
// Threads: message thread.

#include "WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace korvex {

// The bound function the page script reports to.
inline constexpr const char* pageCaretBinding = "__korvexCaret__";

// Calls moved with the caret's bottom left, in the viewport's CSS pixels, whenever the page reports it
// (nothing without a browser). Reports that are not two finite numbers are dropped.
void followPageCaret(WebView& view, std::function<void(juce::Point<float>)> moved);

// The script that reports the caret; it copes with running twice in one document.
std::string buildPageCaretScript();

}  // namespace korvex
