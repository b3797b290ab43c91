/*
 * Makes Xlib thread-safe and installs an error handler that counts each X error atomically instead
 * of letting Xlib end the process.
 */
#include "X11Setup.h"

#include <X11/Xlib.h>

#include <atomic>

namespace korvex::host {

namespace {

std::atomic<int> errorCount {0};

int ignoreError(Display*, XErrorEvent*)
{
    ++errorCount;
    return 0;
}

}  // namespace

void prepareX11ForPluginEditors()
{
    XInitThreads();
    XSetErrorHandler(ignoreError);
}

int ignoredX11Errors()
{
    return errorCount.load();
}

}  // namespace korvex::host
