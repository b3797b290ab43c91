#pragma once

// Closing a browser without making the host's message thread wait for it. A browser asked to quit
// exits within a few hundred milliseconds (it writes cookies and storage first); what it leaves in its
// process group is stopped, and the profile folder is released only after that. Each closing runs on a
// thread of its own; all of them are joined before the module is unloaded.
//
// Threads: any.

#include "ChildProcess.h"
#include "DevToolsConnection.h"
#include "ProfileFolder.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace korvex::webview {

struct ClosingBrowser {
    std::unique_ptr<ChildProcess> process;
    std::shared_ptr<DevToolsConnection> connection;  // destroyed once the process is gone
    std::unique_ptr<ProfileFolder> profile;          // released last
    std::filesystem::path profileKey;                // the folder that was asked for
};

// How long a browser that was asked to quit may take before its group is stopped.
inline constexpr auto browserQuitTimeout = std::chrono::milliseconds(3000);

// Any thread. Waits for the process in the background, then stops its group and releases the profile.
void closeInBackground(ClosingBrowser closing);

// Any thread. Returns once no browser for this profile key is closing any more.
void waitForClosingBrowsers(const std::filesystem::path& profileKey);

// Any thread. True while a browser of this profile key is still closing (the folder is not free yet).
bool isClosingBrowser(const std::filesystem::path& profileKey);

// Any thread. Returns once every closing has finished.
void waitForAllClosingBrowsers();

}  // namespace korvex::webview
