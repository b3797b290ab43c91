#include "ProfileFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvex::webview {

namespace fs = std::filesystem;

namespace {

// Creates the folder (owner-only when new) and checks it is a real directory of ours that we can write.
bool prepareFolder(const fs::path& folder, std::string& error)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (! ec)
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        error = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (! S_ISDIR(info.st_mode)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = folder.string() + " belongs to another user";
        return false;
    }
    if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
        error = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// An exclusive lock on the folder's lock file, or -1 when another process holds it (or it cannot be
// opened). The descriptor is close-on-exec, so the browser never inherits the claim.
int tryLock(const fs::path& folder)
{
    const fs::path lockPath = folder / ProfileFolder::lockFileName;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<ProfileFolder> ProfileFolder::claim(const fs::path& preferred, std::string& error)
{
    if (preferred.empty() || ! preferred.is_absolute()) {
        error = "the browser profile folder must be an absolute path";
        return nullptr;
    }
    if (! prepareFolder(preferred, error))
        return nullptr;
    if (const int fd = tryLock(preferred); fd >= 0)
        return std::unique_ptr<ProfileFolder>(new ProfileFolder(preferred, fd, false));

    // Another process (or another claim in this one) holds it.
    fs::path own = preferred;
    own += "-process-" + std::to_string(::getpid());
    if (! prepareFolder(own, error))
        return nullptr;
    const int fd = tryLock(own);
    if (fd < 0) {
        error = own.string() + " is in use";
        return nullptr;
    }
    return std::unique_ptr<ProfileFolder>(new ProfileFolder(own, fd, true));
}

ProfileFolder::~ProfileFolder()
{
    if (perProcess) {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    ::close(lockFd);
}

fs::path defaultProfileFolder(const fs::path& userApplicationData, const std::string& hostExecutableName)
{
    return userApplicationData / "korvex-webview" / (hostExecutableName.empty() ? std::string("host") : hostExecutableName);
}

}  // namespace korvex::webview
