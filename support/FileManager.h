#pragma once

// Showing a file in the desktop's file manager.
//
// The file manager is asked over D-Bus (org.freedesktop.FileManager1.ShowItems, through dbus-send) to
// open the file's folder with the file selected; when nothing answers, xdg-open opens the folder. Both
// programs are started with an argument vector (posix_spawn), never through a shell, so no character
// of the path is ever read as a command. Failure is silent: the page has nothing to do about it.
//
// The D-Bus answer can take seconds, and the page may ask again meanwhile: the waiting, the fallback
// and the collecting of the children all happen on a thread of this file's own, one reveal after
// another. The programs are found on the PATH of the caller's environment at the time of the call, and
// run with that environment.

#include <filesystem>
#include <string>

namespace korvex {

// Any thread. Returns at once; the file is shown (or its folder opened) shortly after. A file that is
// still waiting to be shown is not queued again.
void revealInFileManager(const std::filesystem::path& file) noexcept;

// Any thread. "file://" and the absolute path with every byte other than unreserved characters and "/"
// percent-encoded, so the URI holds no comma, quote or space.
std::string fileUri(const std::filesystem::path& file);

}  // namespace korvex
