#pragma once

// The page's clipboard and the desktop's, kept as one. The browser runs without a window, so its
// clipboard is its own: text another application put on the desktop's clipboard is handed to the page's
// clipboard before the page pastes (and whenever the window gains the focus, for reads of
// navigator.clipboard), and what the page copies (a copy key, a copy button) is put on the desktop's.
// Desktop text already handed over is not handed over again: the page's clipboard may hold a newer copy.
//
// Threads: message thread. Answers from the page that arrive after this object is gone are dropped.

#include <webview/BrowserPage.h>

#include <functional>
#include <memory>
#include <string>

namespace korvex {

class PageClipboard {
public:
    // The page must outlive this object.
    explicit PageClipboard(webview::BrowserPage& page) : page(page) {}

    // Puts the desktop's clipboard text on the page's clipboard; done runs once the page has it (or the
    // page could not take it), on the message thread, unless this object is gone by then.
    void importDesktopText(std::function<void()> done = {});
    // Puts the page's clipboard text on the desktop's clipboard when the page changed it.
    void exportPageText();

    PageClipboard(const PageClipboard&) = delete;
    PageClipboard& operator=(const PageClipboard&) = delete;

private:
    webview::BrowserPage& page;
    std::string lastKnown;  // the page's clipboard text as last set or seen here
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace korvex
