#pragma once

namespace korvex::host {

// Any thread, first thing in main, before any editor exists. JUCE makes Xlib thread-safe and installs
// its forgiving error handler only inside a JUCEApplication; a console host must do both itself, or the
// first harmless error of a plug-in's window (a property on a window without a window manager) ends the
// process through Xlib's default handler. Errors are counted and otherwise ignored.
void prepareX11ForPluginEditors();

// How many X errors were ignored so far.
int ignoredX11Errors();

}  // namespace korvex::host
