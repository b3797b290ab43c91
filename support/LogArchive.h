#pragma once

// Exporting the log: every file of the log folder packed into a ZIP archive in the user's Downloads
// folder (or the home folder when there is none), for the page's "save logs" request.
//
// The archive name comes from the page and names a file directly inside the target folder: a name that
// is empty, starts with a dot (".", ".." and hidden files such as a shell's start-up file in the home
// folder), or holds a path separator or a NUL character is refused, so no name can reach outside that
// folder or into the user's settings. An existing regular file of that name is appended to, never
// truncated; anything else of that name (a link, a folder, a pipe) refuses the save.

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvex {

// Any thread but the audio thread (the editor's worker pool in practice). Packs the files of the log
// folder under "<archiveName>/<file name>", deflated at level 9. False for a refused name, when something
// other than a regular file has that name, or when the archive cannot be opened or written; an empty
// log folder gives an empty archive and true.
bool saveLogArchive(std::string_view archiveName);

// The same with given log and home folders (tests use throw-away ones).
bool saveLogArchive(std::string_view archiveName, const std::filesystem::path& logDirectory,
                    const std::filesystem::path& homeFolder);

// Any thread. Where the archive of that name goes: Downloads in the home folder when that exists and is
// not a regular file, otherwise the home folder itself. Nothing for a refused name.
std::optional<std::filesystem::path> logArchiveFile(std::string_view archiveName);
std::optional<std::filesystem::path> logArchiveFile(std::string_view archiveName, const std::filesystem::path& homeFolder);

// Any thread. Whether the name stays a single, visible file name inside the target folder.
bool isAcceptableArchiveName(std::string_view archiveName);

inline constexpr int logArchiveCompressionLevel = 9;
inline constexpr std::size_t logArchiveBufferBytes = 16384;

}  // namespace korvex
