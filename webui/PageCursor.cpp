/*
 * Gives the component that shows the page the mouse cursor the page would show in a browser
 * window. followPageCursor binds a function on the view and adds buildPageCursorScript to the
 * page. The script reports a CSS keyword, and for a cursor image also its PNG data and hot spot.
 * The binding turns the image into a cursor with imageCursorForPage, falls back to cursorForPage
 * for the keyword, and sends the pending X requests at once. cursorForPage looks the keyword up in
 * a fixed table, and draws the struck circle for not-allowed and no-drop.
 */
#include "PageCursor.h"

#include "XRequestFlush.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvex {

namespace {

using Type = juce::MouseCursor::StandardCursorType;

// One row of the keyword table. The keyword is compared exactly with what the page reports, so
// rows must hold keywords in the lower case the script passes on.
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
    // A 20-pixel square whose hot spot, size / 2, is its centre at (10, 10).
    constexpr int size = 20;
    // Starts fully transparent, so only the strokes below show.
    juce::Image image(juce::Image::ARGB, size, size, true);
    {
        // Scoped so the drawing is finished before the image is handed to MouseCursor.
        juce::Graphics g(image);
        // The square reduced by 3.5 on each side gives a 13-pixel circle from 3.5 to 16.5. Its
        // 5-pixel white stroke reaches out to 1.0 and 19.0, inside the image.
        const auto ring = juce::Rectangle<float>(0.0f, 0.0f, size, size).reduced(3.5f);
        // From (6, 6) to (14, 14): the ring's bounding corners moved 2.5 inwards, top left to
        // bottom right.
        const juce::Line<float> slash(ring.getX() + 2.5f, ring.getY() + 2.5f, ring.getRight() - 2.5f, ring.getBottom() - 2.5f);
        // Each shape is stroked twice: 5 pixels wide in white, then 2 pixels wide in black over
        // its middle. This leaves a 1.5-pixel white edge on both sides of the black.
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

// The two keywords for the struck circle are checked before the table, which lacks them, and that
// cursor is drawn anew on every call. Otherwise the first row with an equal keyword wins.
juce::MouseCursor cursorForPage(std::string_view keyword)
{
    if (keyword == "not-allowed" || keyword == "no-drop")
        return notAllowedCursor();
    for (const auto& named : namedCursors)
        if (named.keyword == keyword)
            return juce::MouseCursor(named.type);
    // Reached for keywords the table lacks, for example help, zoom-in or context-menu, and for an
    // empty one.
    return juce::MouseCursor(Type::NormalCursor);
}

// The binding's name is spliced in as JSON, so the script reads it as a string literal in report.
// The key compared with reported joins the keyword with the image URL and hot spot, so a change of
// either is reported again. pictureOf keeps one promise per URL, so each image loads once per
// document. The asked counter lets a later report win over an image that is still loading.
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
  // The first image of a cursor list and its hot spot (0 0 unless given), or null.
  const imageOf = (value) => {
    const match = /^\s*url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)\s]*))\s*\)(?:\s+(-?[\d.]+)\s+(-?[\d.]+))?/.exec(String(value || ''));
    if (! match) return null;
    const url = (match[1] ?? match[2] ?? match[3] ?? '').replace(/\\(.)/g, '$1');
    return url ? { url, x: Number(match[4] || 0), y: Number(match[5] || 0) } : null;
  };
  // An image as PNG data, or null for one that does not load, is larger than a cursor may be (as in a
  // browser, 128 pixels a side), or comes from another origin (its pixels are not the page's to read).
  const pictures = new Map();
  const pictureOf = (url) => {
    if (! pictures.has(url)) pictures.set(url, new Promise((resolve) => {
      const image = new Image();
      image.onload = () => {
        try {
          const width = image.naturalWidth, height = image.naturalHeight;
          if (! width || ! height || width > 128 || height > 128) return resolve(null);
          const canvas = document.createElement('canvas');
          canvas.width = width;
          canvas.height = height;
          canvas.getContext('2d').drawImage(image, 0, 0);
          resolve(canvas.toDataURL('image/png'));
        } catch (e) {
          resolve(null);
        }
      };
      image.onerror = () => resolve(null);
      image.src = url;
    }));
    return pictures.get(url);
  };
  const cursorAt = (target, x, y) => {
    const element = target instanceof Element ? target : target && target.parentElement;
    if (! element) return { keyword: 'default', image: null };
    const value = getComputedStyle(element).cursor;
    const keyword = keywordOf(value);
    const image = imageOf(value);
    if (keyword !== 'auto') return { keyword, image };
    return { keyword: editable(element) || overText(x, y) ? 'text' : 'default', image };
  };
  let reported = '';
  let asked = 0;
  const update = (event) => {
    const path = event.composedPath();
    const { keyword, image } = cursorAt(path.length > 0 ? path[0] : event.target, event.clientX, event.clientY);
    const key = keyword + (image ? ' ' + image.url + ' ' + image.x + ' ' + image.y : '');
    if (key === reported || typeof window[report] !== 'function') return;
    reported = key;
    const ticket = ++asked;
    if (! image) {
      window[report](keyword).catch(() => {});
      return;
    }
    // The image's cursor once it has loaded, unless the pointer has found another cursor meanwhile; the
    // keyword after the list stands in for an image that cannot be shown.
    pictureOf(image.url).then((png) => {
      if (ticket !== asked) return;
      (png ? window[report](keyword, png, image.x, image.y) : window[report](keyword)).catch(() => {});
    });
  };
  for (const type of ['pointermove', 'pointerdown', 'pointerup'])
    addEventListener(type, update, { capture: true, passive: true });
})();)js";
}

std::optional<juce::MouseCursor> imageCursorForPage(const std::string& png, double hotX, double hotY)
{
    // The form canvas.toDataURL('image/png') produces in the script. Any other data URL or image
    // type gives nothing.
    static constexpr std::string_view prefix = "data:image/png;base64,";
    // A cursor is at most 128 pixels a side: its PNG is far below this.
    constexpr std::size_t largestData = 256 * 1024;
    // All checked before any decoding. A non-finite hot spot cannot be clamped to a pixel.
    if (! png.starts_with(prefix) || png.size() > largestData || ! std::isfinite(hotX) || ! std::isfinite(hotY))
        return std::nullopt;
    juce::MemoryOutputStream bytes;
    // Decodes the text after the prefix. Malformed Base64 gives nothing.
    if (! juce::Base64::convertFromBase64(bytes, juce::StringRef(png.c_str() + prefix.size())))
        return std::nullopt;
    // The size in the PNG's header first: a small file may claim a picture too large to decode.
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
    // Reads four bytes at the given offset, most significant first. For example, bytes 00 00 01 00
    // give 256.
    const auto bigEndian = [data](std::size_t at) {
        return (std::uint32_t {data[at]} << 24) | (std::uint32_t {data[at + 1]} << 16) | (std::uint32_t {data[at + 2]} << 8) | data[at + 3];
    };
    // In a PNG the 8-byte signature is followed by the first chunk's 4-byte length and 4-byte
    // type. The width therefore sits at bytes 16 to 19 and the height at 20 to 23, so 24 bytes is
    // the least that holds both. A claimed width of 4096 is refused here, before decoding.
    if (bytes.getDataSize() < 24 || bigEndian(16) > 128 || bigEndian(20) > 128)
        return std::nullopt;
    // Reads the decoded bytes in place without copying them. Both are locals, so the bytes outlive
    // the read.
    juce::MemoryInputStream stream(bytes.getData(), bytes.getDataSize(), false);
    const auto image = juce::PNGImageFormat().decodeImage(stream);
    // Checked again on the decoded image, since that is what the cursor shows. A failed decode
    // gives an invalid image and so nothing.
    if (! image.isValid() || image.getWidth() > 128 || image.getHeight() > 128)
        return std::nullopt;
    // The hot spot is clamped into the image and then truncated. On a 32-pixel-wide image, 40.7
    // becomes 31, -3 becomes 0 and 5.9 becomes 5.
    const int x = static_cast<int>(std::clamp(hotX, 0.0, static_cast<double>(image.getWidth() - 1)));
    const int y = static_cast<int>(std::clamp(hotY, 0.0, static_cast<double>(image.getHeight() - 1)));
    return juce::MouseCursor(image, x, y);
}

void followPageCursor(WebView& view, juce::Component& target)
{
    // Becomes null once target is deleted, so later reports change no cursor.
    const juce::Component::SafePointer<juce::Component> shown(&target);
    // Arguments arrive as [keyword] or [keyword, png, x, y], as the script's two report calls pass
    // them.
    view.bind(pageCursorBinding, [shown](const BindingValue& arguments, BindingCompletion completion) {
        if (arguments.is_array() && ! arguments.empty() && arguments[0].is_string())
            if (auto* component = shown.getComponent()) {
                std::optional<juce::MouseCursor> image;
                // An image is tried only when all four arguments have the right types. When it is
                // refused, the keyword's cursor is shown instead.
                if (arguments.size() >= 4 && arguments[1].is_string() && arguments[2].is_number() && arguments[3].is_number())
                    image = imageCursorForPage(arguments[1].get_ref<const std::string&>(), arguments[2].get<double>(), arguments[3].get<double>());
                component->setMouseCursor(image ? *image : cursorForPage(arguments[0].get_ref<const std::string&>()));
                // Sent now: a pointer at rest brings no X event that would send it.
                sendPendingXRequests();
            }
        // Answers every call, including those dropped by the checks above, with empty values.
        completion({}, {});
    });
    view.addPageScript(buildPageCursorScript());
}

}  // namespace korvex
