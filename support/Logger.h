#pragma once

// The process-wide diagnostic log "korvex-logger": every line goes to standard output (coloured when
// that is a terminal) and to size-rotated files, log.txt plus three predecessors of at most 1 MiB, in
// the "logs" folder of the user's private temporary folder. Each line reads
// "[MM/DD/YY HH:MM:SS.micros][tid:<thread id>][<level>] <message>" and ends with CR LF; warn prints as
// "warning". Every message is flushed to the file as it is written.
//
// The first processor of the process creates the logger as the last step of its construction; later
// processors only prepare the folder again and reuse it. It lives until the module is unloaded and is
// not registered in spdlog's registry, so a host or another plug-in using spdlog never sees it.
//
// Any thread may write except the audio thread, which never logs. Messages are written unchanged
// (braces are not format fields). Nothing secret goes into the log.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace korvex {

namespace logging {

// Any thread but the audio thread. Do nothing until the logger exists.
void info(std::string_view message);
void warn(std::string_view message);
void error(std::string_view message);

}  // namespace logging

// Message thread, the last step of processor construction: prepares "logs" in the user's private
// temporary folder and creates the process logger unless it exists. Never throws: when the folder
// cannot be used, "failed to create log file: <reason>" goes to standard output and the logger writes
// to the console alone.
void setUpLogging();

// The same with a given log folder (tests use a throw-away one).
void setUpLogging(const std::filesystem::path& logDirectory);

// Any thread. The folder the product's log files live in: "logs" in the user's private temporary folder. Throws
// std::runtime_error when that folder is unsafe (see UserTempFolder.h).
std::filesystem::path defaultLogDirectory();

// ------------------------------------------------------------------------------------------------
// Details, public for tests.

// Any thread. Makes logDirectory a directory: a file of that name in the way is deleted first. Throws
// std::filesystem::filesystem_error when that fails.
void prepareLogDirectory(const std::filesystem::path& logDirectory);

// Any thread. A new logger "korvex-logger" over the console and logDirectory/log.txt, not stored anywhere. A log file
// that cannot be opened leaves the console sink alone and prints why on standard output.
std::shared_ptr<spdlog::logger> createLogger(const std::filesystem::path& logDirectory);

// The process logger, or null before the first setup. Any thread.
std::shared_ptr<spdlog::logger> processLogger();

inline constexpr std::size_t maxLogFileBytes = 1048576;
inline constexpr std::size_t rotatedLogFiles = 3;
inline constexpr const char* logPattern = "[%D %T.%f][tid:%t][%l] %v";

}  // namespace korvex
