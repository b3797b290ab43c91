/*
 * Tracks the page's caret for the input method. The script installs listeners in each document,
 * and those listeners report the caret through the bound function. The C++ side checks each report
 * and passes the point on.
 */
#include "PageCaret.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvex {

std::string buildPageCaretScript()
{
    // A non-writable flag makes a second run return early. The binding name is embedded as a
    // quoted JSON string. The reported string skips repeats, so a caret still at [12, 340]
    // ("12,340") is not sent again.
    return std::string(R"js((() => {
  if (window.__korvexCaretWatch__) return;
  Object.defineProperty(window, '__korvexCaretWatch__', { value: true });
  const report = )js") + webview::Json(pageCaretBinding).dump() + R"js(;
  const caretBox = () => {
    const element = document.activeElement;
    if (! element || element === document.body) return null;
    if (element.isContentEditable) {
      const selection = getSelection();
      if (selection.rangeCount > 0) {
        const box = selection.getRangeAt(0).getBoundingClientRect();
        if (box.height > 0) return box;
      }
    }
    return element.getBoundingClientRect();
  };
  let reported = '';
  const update = () => {
    const box = caretBox();
    if (! box || typeof window[report] !== 'function') return;
    const place = [Math.round(box.left), Math.round(box.bottom)];
    if (String(place) === reported) return;
    reported = String(place);
    window[report](place[0], place[1]).catch(() => {});
  };
  for (const type of ['focusin', 'compositionstart', 'compositionupdate'])
    addEventListener(type, update, { capture: true, passive: true });
})();)js";
}

void followPageCaret(WebView& view, std::function<void(juce::Point<float>)> moved)
{
    view.bind(pageCaretBinding, [moved = std::move(moved)](const BindingValue& arguments, BindingCompletion completion) {
        // Reports that are not an array starting with two numbers are ignored.
        if (arguments.is_array() && arguments.size() >= 2 && arguments[0].is_number() && arguments[1].is_number()) {
            // Kept within reach of any viewport, so that whatever the page sends stays a float.
            constexpr double far = 1.0e6;
            const double x = arguments[0].get<double>(), y = arguments[1].get<double>();
            if (std::isfinite(x) && std::isfinite(y))
                moved({static_cast<float>(std::clamp(x, -far, far)), static_cast<float>(std::clamp(y, -far, far))});
        }
        // Every call is answered, even a dropped report, so the page's promise always settles.
        completion({}, {});
    });
    view.addPageScript(buildPageCaretScript());
}

}  // namespace korvex
