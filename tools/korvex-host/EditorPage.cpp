/*
 * Opens the plug-in's editor and pumps the message loop until the page channel counts one more
 * ready signal than before the opening. At most two openings are tried. Only an opening that got
 * its signal goes on to attach the channel to the page.
 */
#include "EditorPage.h"

#include <iostream>

namespace korvex::host {

namespace {

// Far longer than a page takes once the plug-in has its browser.
constexpr auto pageWithBrowser = std::chrono::seconds(20);

Deadline after(std::chrono::seconds seconds)
{
    return std::chrono::steady_clock::now() + seconds;
}

}  // namespace

bool openEditorWithPage(PluginHost& host, PageChannel& channel, bool withWindow, bool attach, std::chrono::seconds timeout,
                        std::string& error)
{
    for (int attempt = 1;; ++attempt) {
        // Counted before each opening, so a signal left over from an earlier page cannot end this
        // wait.
        const int readyBefore = channel.readySignals();
        if (! host.openEditor(withWindow)) {
            error = "the plug-in did not open its editor";
            return false;
        }
        const bool last = attempt == 2;
        // With the default 60 s timeout, attempt 1 waits min(60, 20) = 20 s and only attempt 2 may
        // use all 60 s.
        const auto wait = last ? timeout : std::min(timeout, pageWithBrowser);
        if (webview::runMessageLoopUntil([&] { return channel.readySignals() > readyBefore; }, after(wait)))
            break;
        if (last) {
            error = channel.hasConnection() ? "the page did not report ready in time" : "the plug-in started no browser";
            return false;
        }
        std::cerr << "korvex-host: no page after " << wait.count() << " s; closing the editor and opening it again" << std::endl;
        host.closeEditor();
    }
    return ! attach || channel.attachToPage(after(timeout), error);
}

}  // namespace korvex::host
