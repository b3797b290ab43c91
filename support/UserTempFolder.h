#pragma once

// The current user's private temporary folder, home of the "logs" folder and of anything else the
// plug-in keeps temporarily (captures, for instance).
//
// The system temporary folder (/tmp, or $TMPDIR) is shared by every user of the machine, so the
// plug-in keeps its files in a folder of its own inside it, "korvex-<uid>", that only its owner can
// enter: mode 0700, owned by the effective user, and never a symbolic link. A folder of that name that
// someone else planted (their own folder, a link to elsewhere, a file) is refused rather than used or
// "fixed", so nothing is ever written through it; the refusal names the path and the reason. The
// folder's parent must itself be safe from renames by other users: owned by root or by us, and not
// writable by others unless it has the sticky bit (as /tmp does).
//
// Any thread. Every call checks again; nothing is cached.

#include <filesystem>

namespace korvex {

// The private folder inside the system temporary folder, created on first use. Throws
// std::runtime_error naming the path and the reason when it cannot be made safe.
std::filesystem::path userTempFolder();

// The same inside a given parent folder (tests use a throw-away one).
std::filesystem::path userTempFolder(const std::filesystem::path& parent);

}  // namespace korvex
