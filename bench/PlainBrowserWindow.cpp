#include "PlainBrowserWindow.h"

#include <webview/BrowserDiscovery.h>
#include <webview/LaunchSettings.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace korvex::bench {

PlainBrowserWindow::PlainBrowserWindow(const std::string& html, int width, int height)
{
    char pattern[] = "/tmp/korvex-plain-window-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error = "no temporary folder";
        return;
    }
    folder = pattern;
    const auto page = folder / "page.html";
    std::ofstream(page) << html;

    // The browser the product would run. A confined one could not read the page from /tmp.
    const auto choice = webview::discoverBrowser(webview::currentDiscoveryEnvironment());
    executable = choice.found() && choice.browser.confinement == webview::Confinement::none ? choice.browser.path : "/usr/bin/chromium";

    // The product's flags, less the debugging pipe and its start page: this window is driven by real
    // input only.
    auto arguments = webview::buildChromiumArguments(executable, webview::LaunchSettings {}, folder / "profile", false);
    std::erase_if(arguments, [](const std::string& argument) {
        return argument == "--remote-debugging-pipe" || argument.starts_with("--ozone-platform-hint=") || argument.starts_with("--app=");
    });
    arguments.push_back("--ozone-platform=x11");
    arguments.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
    arguments.push_back("--app=file://" + page.string());
    process = webview::ChildProcess::spawn(executable, arguments, {}, error);
}

PlainBrowserWindow::~PlainBrowserWindow()
{
    if (process != nullptr)
        process->killAndReap();
    process.reset();
    if (! folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

int PlainBrowserWindow::getPid() const
{
    return process != nullptr ? static_cast<int>(process->getPid()) : -1;
}

}  // namespace korvex::bench
