#include "PageClipboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvex {

void PageClipboard::importDesktopText(std::function<void()> done)
{
    const std::string text = juce::SystemClipboard::getTextFromClipboard().toStdString();
    // Unchanged since the last hand-over, the desktop's text is no newer than the page's: the page may
    // have copied since, and that copy must not be overwritten before it reaches the desktop.
    if (text.empty() || text == lastKnown) {
        if (done)
            done();
        return;
    }
    page.evaluate("navigator.clipboard.writeText(" + webview::Json(text).dump() + ").then(() => true)",
                  [this, weakAlive = std::weak_ptr<bool>(alive), text, done = std::move(done)](const webview::Json& value,
                                                                                                const std::string& error) {
                      if (weakAlive.lock() == nullptr)
                          return;
                      // Handed over only once the page's clipboard took it (a page without the focus
                      // refuses): the next paste or focus tries again otherwise.
                      if (error.empty() && value == true)
                          lastKnown = text;
                      if (done)
                          done();
                  },
                  true);
}

void PageClipboard::exportPageText()
{
    page.evaluate("navigator.clipboard.readText()",
                  [this, weakAlive = std::weak_ptr<bool>(alive)](const webview::Json& value, const std::string& error) {
                      if (weakAlive.lock() == nullptr || ! error.empty() || ! value.is_string())
                          return;
                      const auto& text = value.get_ref<const std::string&>();
                      if (text.empty() || text == lastKnown)
                          return;
                      lastKnown = text;
                      juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
                  },
                  true);
}

}  // namespace korvex
