#pragma once

// Showing a file in the desktop's file manager.
//
// The file manager is asked over D-Bus (org.freedesktop.FileManager1.ShowItems, through dbus-send) to
// open the file's folder with the file selected; when nothing answers, xdg-open opens the folder. Both
// programs are started with an argument vector (posix_spawnp), never through a shell, so no character
// of the path is ever read as a command. Failure is silent: the page has nothing to do about it.

#include <filesystem>
#include <string>

namespace korvex {

// Message thread. Waits for the D-Bus answer (at most a few seconds), not for the file manager.
void revealInFileManager(const std::filesystem::path& file);

// Any thread. "file://" and the absolute path with every byte other than unreserved characters and "/"
// percent-encoded, so the URI holds no comma, quote or space.
std::string fileUri(const std::filesystem::path& file);

}  // namespace korvex
