#pragma once

// Opening the plug-in's editor and waiting until its page reports ready.
//
// The plug-in waits a few seconds for its browser and shows a dark window for good when the browser
// takes longer, as a cold start on a busy machine can; a user closes the window and opens it again.
// So does this: once, after a wait that a page with a browser never needs.
//
// Threads: message thread.

#include "PageChannel.h"
#include "PluginHost.h"

#include <chrono>
#include <string>

namespace korvex::host {

// Opens the editor (in a window when withWindow) and waits for a "__notifyReady__" from its page; on
// success the channel is attached to the page when attach is set. False with error set otherwise.
bool openEditorWithPage(PluginHost& host, PageChannel& channel, bool withWindow, bool attach, std::chrono::seconds timeout,
                        std::string& error);

}  // namespace korvex::host
