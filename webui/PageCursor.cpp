#include "PageCursor.h"

#include "XRequestFlush.h"

#include <array>
#include <utility>

namespace korvex {

namespace {

using Type = juce::MouseCursor::StandardCursorType;

struct NamedCursor {
    std::string_view keyword;
    Type type;
};

// The desktop's own cursors for CSS keywords; the diagonal double arrows have no cursor of their own on
// X, so they take the corner cursors their drag resizes.
constexpr std::array namedCursors {
    NamedCursor {"none", Type::NoCursor},
    NamedCursor {"default", Type::NormalCursor},
    NamedCursor {"pointer", Type::PointingHandCursor},
    NamedCursor {"text", Type::IBeamCursor},
    NamedCursor {"vertical-text", Type::IBeamCursor},
    NamedCursor {"wait", Type::WaitCursor},
    NamedCursor {"progress", Type::WaitCursor},
    NamedCursor {"crosshair", Type::CrosshairCursor},
    NamedCursor {"cell", Type::CrosshairCursor},
    NamedCursor {"copy", Type::CopyingCursor},
    NamedCursor {"alias", Type::CopyingCursor},
    NamedCursor {"grab", Type::DraggingHandCursor},
    NamedCursor {"grabbing", Type::DraggingHandCursor},
    NamedCursor {"move", Type::UpDownLeftRightResizeCursor},
    NamedCursor {"all-scroll", Type::UpDownLeftRightResizeCursor},
    NamedCursor {"ew-resize", Type::LeftRightResizeCursor},
    NamedCursor {"col-resize", Type::LeftRightResizeCursor},
    NamedCursor {"ns-resize", Type::UpDownResizeCursor},
    NamedCursor {"row-resize", Type::UpDownResizeCursor},
    NamedCursor {"n-resize", Type::TopEdgeResizeCursor},
    NamedCursor {"s-resize", Type::BottomEdgeResizeCursor},
    NamedCursor {"w-resize", Type::LeftEdgeResizeCursor},
    NamedCursor {"e-resize", Type::RightEdgeResizeCursor},
    NamedCursor {"nw-resize", Type::TopLeftCornerResizeCursor},
    NamedCursor {"nwse-resize", Type::TopLeftCornerResizeCursor},
    NamedCursor {"ne-resize", Type::TopRightCornerResizeCursor},
    NamedCursor {"nesw-resize", Type::TopRightCornerResizeCursor},
    NamedCursor {"sw-resize", Type::BottomLeftCornerResizeCursor},
    NamedCursor {"se-resize", Type::BottomRightCornerResizeCursor},
};

// A circle struck through, which the desktop's standard cursors lack. X cursors have two colours and a
// mask: white under black keeps it visible on any background.
juce::MouseCursor notAllowedCursor()
{
    constexpr int size = 20;
    juce::Image image(juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g(image);
        const auto ring = juce::Rectangle<float>(0.0f, 0.0f, size, size).reduced(3.5f);
        const juce::Line<float> slash(ring.getX() + 2.5f, ring.getY() + 2.5f, ring.getRight() - 2.5f, ring.getBottom() - 2.5f);
        g.setColour(juce::Colours::white);
        g.drawEllipse(ring, 5.0f);
        g.drawLine(slash, 5.0f);
        g.setColour(juce::Colours::black);
        g.drawEllipse(ring, 2.0f);
        g.drawLine(slash, 2.0f);
    }
    return juce::MouseCursor(image, size / 2, size / 2);
}

}  // namespace

juce::MouseCursor cursorForPage(std::string_view keyword)
{
    if (keyword == "not-allowed" || keyword == "no-drop")
        return notAllowedCursor();
    for (const auto& named : namedCursors)
        if (named.keyword == keyword)
            return juce::MouseCursor(named.type);
    return juce::MouseCursor(Type::NormalCursor);
}

std::string buildPageCursorScript()
{
    // Reports on pointer moves, presses and releases (a press may change what is under the pointer's
    // style), only when the cursor differs from the last one reported. For "auto" the check for text
    // under the pointer is a hit test of the nearest caret's text: the caret alone is found beside
    // text too.
    return std::string(R"js((() => {
  if (window.__korvexCursorWatch__) return;
  Object.defineProperty(window, '__korvexCursorWatch__', { value: true });
  const report = )js") + webview::Json(pageCursorBinding).dump() + R"js(;
  const textInputs = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);
  const keywordOf = (value) => {
    const parts = String(value || 'auto').split(',');
    const last = parts[parts.length - 1].trim();
    return last.startsWith('url(') ? 'auto' : last;
  };
  const editable = (element) => element.isContentEditable
    || (! element.disabled && (element.localName === 'textarea' || (element.localName === 'input' && textInputs.has(element.type))));
  const overText = (x, y) => {
    const caret = document.caretRangeFromPoint(x, y);
    const node = caret && caret.startContainer;
    if (! node || node.nodeType !== Node.TEXT_NODE || ! node.data.trim()) return false;
    const parent = node.parentElement;
    if (! parent || parent.closest('button, select, a[href]')) return false;
    const style = getComputedStyle(parent);
    if ((style.userSelect || style.webkitUserSelect) === 'none') return false;
    const text = document.createRange();
    text.selectNodeContents(node);
    for (const box of text.getClientRects())
      if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) return true;
    return false;
  };
  const cursorAt = (target, x, y) => {
    const element = target instanceof Element ? target : target && target.parentElement;
    if (! element) return 'default';
    const keyword = keywordOf(getComputedStyle(element).cursor);
    if (keyword !== 'auto') return keyword;
    return editable(element) || overText(x, y) ? 'text' : 'default';
  };
  let reported = '';
  const update = (event) => {
    const path = event.composedPath();
    const keyword = cursorAt(path.length > 0 ? path[0] : event.target, event.clientX, event.clientY);
    if (keyword === reported || typeof window[report] !== 'function') return;
    reported = keyword;
    window[report](keyword).catch(() => {});
  };
  for (const type of ['pointermove', 'pointerdown', 'pointerup'])
    addEventListener(type, update, { capture: true, passive: true });
})();)js";
}

void followPageCursor(WebView& view, juce::Component& target)
{
    const juce::Component::SafePointer<juce::Component> shown(&target);
    view.bind(pageCursorBinding, [shown](const BindingValue& arguments, BindingCompletion completion) {
        if (arguments.is_array() && ! arguments.empty() && arguments[0].is_string())
            if (auto* component = shown.getComponent()) {
                component->setMouseCursor(cursorForPage(arguments[0].get_ref<const std::string&>()));
                // Sent now: a pointer at rest brings no X event that would send it.
                sendPendingXRequests();
            }
        completion({}, {});
    });
    view.addPageScript(buildPageCursorScript());
}

}  // namespace korvex
