#include "UserTempFolder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

namespace {

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& reason)
{
    throw std::runtime_error(path.string() + ": " + reason);
}

// Closes the descriptor on every path out of the checks.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

// Another user could rename our folder away and put their own in its place if they may write to the
// parent; the sticky bit (or owning the parent) takes that right away from them.
void checkParent(const std::filesystem::path& parent)
{
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0)
        refuse(parent, std::strerror(errno));
    if (! S_ISDIR(info.st_mode))
        refuse(parent, "not a directory");
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        refuse(parent, "owned by another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        refuse(parent, "writable by other users without the sticky bit");
}

}  // namespace

std::filesystem::path userTempFolder()
{
    return userTempFolder(std::filesystem::temp_directory_path());
}

std::filesystem::path userTempFolder(const std::filesystem::path& parent)
{
    checkParent(parent);
    const uid_t user = ::geteuid();
    const auto folder = parent / ("korvex-" + std::to_string(user));

    const bool created = ::mkdir(folder.c_str(), 0700) == 0;
    if (! created && errno != EEXIST)
        refuse(folder, std::strerror(errno));

    // O_NOFOLLOW: a planted link (even a dangling one) fails here instead of being followed, and the
    // checks below look at the folder we would actually write into.
    const FileDescriptor folderFd {::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folderFd.fd < 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            refuse(folder, "a symbolic link");
        refuse(folder, error == ENOTDIR ? "not a directory" : std::strerror(error));
    }
    // mkdir applied the umask; a folder we made ourselves is set to exactly owner-only.
    if (created && ::fchmod(folderFd.fd, 0700) != 0)
        refuse(folder, std::strerror(errno));

    struct stat info {};
    if (::fstat(folderFd.fd, &info) != 0)
        refuse(folder, std::strerror(errno));
    if (info.st_uid != user)
        refuse(folder, "owned by another user");
    if ((info.st_mode & 0777) != 0700)
        refuse(folder, "accessible to other users (mode must be 0700)");
    return folder;
}

}  // namespace korvex
