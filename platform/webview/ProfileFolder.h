#pragma once

// The browser's profile folder, claimed by one process at a time.
//
// Chromium runs one browser per profile and refuses (after about a second) a profile that another
// process uses; and when the folder it is given is unusable it silently falls back to the user's
// default profile. So the folder is created and checked here, and claimed with a lock file: a second
// process that finds the folder claimed gets a folder of its own next to it, removed again on release.
//
// Threads: any; one owner at a time.

#include <filesystem>
#include <memory>
#include <string>

namespace korvex::webview {

class ProfileFolder {
public:
    // Claims preferred, or a per-process folder next to it when another process holds it. Returns
    // nullptr and sets error when no folder can be created and checked.
    static std::unique_ptr<ProfileFolder> claim(const std::filesystem::path& preferred, std::string& error);

    // Releases the lock; a per-process folder is removed with everything in it.
    ~ProfileFolder();

    const std::filesystem::path& getPath() const { return path; }
    bool isPerProcess() const { return perProcess; }

    // The name of the lock file inside a claimed folder.
    static constexpr const char* lockFileName = "korvex-profile.lock";

private:
    ProfileFolder(std::filesystem::path path, int lockFd, bool perProcess) : path(std::move(path)), lockFd(lockFd), perProcess(perProcess) {}

    std::filesystem::path path;
    int lockFd = -1;
    bool perProcess = false;
};

// The folder a host's browser profile lives in: the per-user application-data folder, "korvex-webview",
// then the host executable's file name. Never the host's own settings folder (on Linux that is often
// ~/.config/<executable>, which must not become a Chromium profile).
std::filesystem::path defaultProfileFolder(const std::filesystem::path& userApplicationData, const std::string& hostExecutableName);

}  // namespace korvex::webview
