#pragma once

// The page's side of the popups a browser window draws outside the page: select lists, the context
// menu, and the colour and date pickers. The browser runs without a window and draws none of them, so
// this script stops the browser's own (which nobody would see) and asks the plug-in window for a native
// one through the bound function, then applies the answer as the browser would: a chosen option or
// value with its input and change events.
//
// What the function is asked (one object argument, boxes in CSS pixels of the viewport):
//   {kind: "select", box: [x, y, w, h], items: [{label, index, disabled, selected} | {group, disabled} | {separator: true}]}
//        answered with the chosen option's index, or null;
//   {kind: "menu", point: [x, y], editable, canCut, canCopy, canPaste, link}
//        answered with nothing: the plug-in window carries the chosen command out;
//   {kind: "colour", box, value: "#rrggbb"}      answered with "#rrggbb" or null;
//   {kind: "date", box, value: "yyyy-mm-dd" or "", min, max}   answered with "yyyy-mm-dd" or null.

#include <string>
#include <string_view>

namespace korvex {

std::string buildPagePopupScript(std::string_view functionName);

}  // namespace korvex
