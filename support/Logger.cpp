#include "Logger.h"

#include "UserTempFolder.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace korvex {

namespace {

constexpr const char* loggerName = "korvex-logger";
constexpr const char* lineEnd = "\r\n";

// The logger is created on the message thread and read by every thread that writes; writers take the
// raw pointer so that a write costs one atomic load. `owner` keeps the logger alive until the module's
// statics are destroyed at unload; the destructor clears the pointer first.
struct ProcessLoggerState {
    std::mutex setupMutex;
    std::shared_ptr<spdlog::logger> owner;
    std::atomic<spdlog::logger*> current {nullptr};

    ~ProcessLoggerState() { current.store(nullptr, std::memory_order_release); }
};

ProcessLoggerState& state()
{
    static ProcessLoggerState processState;
    return processState;
}

std::unique_ptr<spdlog::formatter> makeFormatter()
{
    return std::make_unique<spdlog::pattern_formatter>(logPattern, spdlog::pattern_time_type::local, lineEnd);
}

void reportNoLogFile(const std::string& reason)
{
    std::fputs(("failed to create log file: " + reason + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::shared_ptr<spdlog::logger> makeLogger(std::vector<spdlog::sink_ptr> sinks)
{
    auto logger = std::make_shared<spdlog::logger>(loggerName, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

spdlog::sink_ptr makeConsoleSink()
{
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_formatter(makeFormatter());
    return console;
}

// Stores the logger that create() builds, unless the process already has one.
template <typename Create>
void installOnce(Create&& create)
{
    auto& processState = state();
    const std::lock_guard lock(processState.setupMutex);
    if (processState.owner != nullptr)
        return;
    processState.owner = create();
    processState.current.store(processState.owner.get(), std::memory_order_release);
}

void write(spdlog::level::level_enum level, std::string_view message)
{
    // The string_view overload writes the text as it is; the formatting overloads would read braces.
    if (auto* logger = state().current.load(std::memory_order_acquire))
        logger->log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace

namespace logging {

void info(std::string_view message) { write(spdlog::level::info, message); }
void warn(std::string_view message) { write(spdlog::level::warn, message); }
void error(std::string_view message) { write(spdlog::level::err, message); }

}  // namespace logging

void setUpLogging()
{
    std::filesystem::path directory;
    try {
        directory = defaultLogDirectory();
    } catch (const std::exception& failure) {
        // An unsafe temporary folder is never handed to the file sink, which would create folders
        // and open files through it.
        const std::string reason = failure.what();
        installOnce([&reason] {
            reportNoLogFile(reason);
            return makeLogger({makeConsoleSink()});
        });
        return;
    }
    setUpLogging(directory);
}

void setUpLogging(const std::filesystem::path& logDirectory)
{
    try {
        prepareLogDirectory(logDirectory);
    } catch (const std::exception&) {
        // The file sink then fails to open and says why.
    }
    installOnce([&logDirectory] { return createLogger(logDirectory); });
}

std::filesystem::path defaultLogDirectory()
{
    return userTempFolder() / "logs";
}

void prepareLogDirectory(const std::filesystem::path& logDirectory)
{
    // symlink_status: inside the private folder a link named "logs" can only be the user's own, but it
    // is still replaced by a real folder rather than followed.
    const auto status = std::filesystem::symlink_status(logDirectory);
    if (std::filesystem::is_directory(status))
        return;
    if (std::filesystem::exists(status))
        std::filesystem::remove(logDirectory);
    std::filesystem::create_directories(logDirectory);
}

std::shared_ptr<spdlog::logger> createLogger(const std::filesystem::path& logDirectory)
{
    std::vector<spdlog::sink_ptr> sinks {makeConsoleSink()};
    try {
        const auto logFile = logDirectory / "log.txt";
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logFile.string(), maxLogFileBytes, rotatedLogFiles, false);
        file->set_formatter(makeFormatter());
        sinks.push_back(std::move(file));
    } catch (const spdlog::spdlog_ex& failure) {
        reportNoLogFile(failure.what());
    }
    return makeLogger(std::move(sinks));
}

std::shared_ptr<spdlog::logger> processLogger()
{
    auto& processState = state();
    const std::lock_guard lock(processState.setupMutex);
    return processState.owner;
}

}  // namespace korvex
