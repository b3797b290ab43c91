/*
 * Tests the logger set-up: prepareLogDirectory, createLogger, which writes to a rotating file and
 * the console, and setUpLogging with the process logger it makes. Output is read back from the log
 * file and from standard output captured into a file, and each line is matched against linePrefix,
 * which captures the thread id and level name. The process logger is made once per process, so
 * tests reach it through processLogFile, and the case needing a fresh one runs in a death-test
 * child.
 */
#include "TempFolder.h"

#include <support/Logger.h>
#include <support/UserTempFolder.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using namespace korvex;
using namespace korvex::test;
namespace fs = std::filesystem;

namespace {

// "[MM/DD/YY HH:MM:SS.micros][tid:N][level] " at the start of a line.
const std::regex linePrefix(R"(^\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}\]\[tid:(\d+)\]\[(\w+)\] )");

// Searching back from three before the end skips the CRLF that closes the last line: for
// "a\r\nb\r\n" the break is found at 1 and "b\r\n" is returned. Text with no earlier break comes
// back whole.
std::string lastLine(const std::string& text)
{
    const auto end = text.size() >= 2 ? text.rfind("\r\n", text.size() - 3) : std::string::npos;
    return end == std::string::npos ? text : text.substr(end + 2);
}

// The file the process logger writes to, set up in a throw-away folder unless another test already
// did (the logger is created once per process).
fs::path processLogFile()
{
    // Static so the folder outlives every test, since the process logger keeps writing into it.
    static TempFolder folder;
    // Called on every use; only the first call in the process creates the logger, as the second
    // set-up test checks.
    setUpLogging(folder.path / "logs");
    for (const auto& sink : processLogger()->sinks())
        if (const auto file = std::dynamic_pointer_cast<spdlog::sinks::rotating_file_sink_mt>(sink))
            return file->filename();
    return {};
}

}  // namespace

TEST(ProcessLogger, WritesEachLevelUnchangedInThePatternWithCrLfToFileAndConsole)
{
    const fs::path logFile = processLogFile();
    ASSERT_FALSE(logFile.empty());
    TempFolder scratch;

    struct Case {
        void (*write)(std::string_view);
        const char* levelName;
    };
    // Format braces and a pattern flag that must come out literally, not be expanded.
    const std::string message = "braces {} {0} and %v stay, as does \xC3\xBC";
    std::string fileLines;
    StdoutCapture console(scratch.path / "console.txt");
    for (const Case c : {Case {logging::info, "info"}, Case {logging::warn, "warning"}, Case {logging::error, "error"}}) {
        SCOPED_TRACE(c.levelName);
        c.write(message);
        const std::string line = lastLine(readFile(logFile));  // readable at once: every line is flushed
        std::smatch prefix;
        ASSERT_TRUE(std::regex_search(line, prefix, linePrefix)) << line;
        // The tid field must equal the kernel thread id of the calling thread, as gettid reports
        // it.
        EXPECT_EQ(prefix[1], std::to_string(::gettid()));
        EXPECT_EQ(prefix[2], c.levelName);
        EXPECT_EQ(prefix.suffix().str(), message + "\r\n");
        fileLines += line;
    }
    EXPECT_EQ(console.finish(), fileLines) << "the console gets the same lines (no colour when not a terminal)";
}

TEST(ProcessLogger, EverySetUpPreparesItsFolderButOnlyTheFirstCreatesTheLogger)
{
    const fs::path logFile = processLogFile();
    const auto logger = processLogger();
    EXPECT_EQ(logger->name(), "korvex-logger");
    EXPECT_EQ(spdlog::get("korvex-logger"), nullptr) << "kept out of spdlog's registry";
    EXPECT_EQ(logger->level(), spdlog::level::trace);
    // A flush level of trace flushes every line, which is why the file can be read right after
    // each write.
    EXPECT_EQ(logger->flush_level(), spdlog::level::trace);

    TempFolder second;
    const fs::path secondLogs = second.path / "logs";
    writeFile(secondLogs, "a file in the way");
    setUpLogging(secondLogs);
    EXPECT_TRUE(fs::is_directory(secondLogs)) << "the file named logs is replaced by a folder";
    // Later set-ups only prepare their folder: the logger, and the file it writes to, stay those
    // of the first.
    EXPECT_EQ(processLogger(), logger);

    logging::info("after the second set-up");
    EXPECT_NE(readFile(logFile).find("after the second set-up\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(secondLogs / "log.txt"));
}

TEST(Logger, PreparingTheFolderReplacesWhateverIsInTheWay)
{
    TempFolder root;
    const fs::path logs = root.path / "logs";
    fs::create_directory(root.path / "elsewhere");

    const std::vector<std::pair<const char*, std::function<void()>>> cases {
        {"nothing", [] {}},
        {"a file", [&] { writeFile(logs, "x"); }},
        {"a link", [&] { fs::create_directory_symlink(root.path / "elsewhere", logs); }},
        {"a folder with logs in it", [&] { fs::create_directory(logs), writeFile(logs / "log.txt", "kept"); }},
    };
    for (const auto& [what, plant] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(logs);
        plant();
        prepareLogDirectory(logs);
        // symlink_status does not follow links, so a link left in place fails here; with the
        // emptiness check of elsewhere after the loop this shows links are replaced, not followed.
        EXPECT_EQ(fs::symlink_status(logs).type(), fs::file_type::directory);
    }
    // The folder-with-logs case runs last, so this reads its file: an existing folder keeps its
    // contents.
    EXPECT_EQ(readFile(logs / "log.txt"), "kept");
    EXPECT_TRUE(fs::is_empty(root.path / "elsewhere"));
}

TEST(Logger, RotationKeepsLogTxtAndThreeFilesOfAtMostOneMebibyte)
{
    TempFolder root;
    const fs::path logs = root.path / "logs";
    prepareLogDirectory(logs);
    // Takes the console sink's copy of 5000 long lines, keeping it out of the test output.
    StdoutCapture console(root.path / "console.txt");
    const auto logger = createLogger(logs);

    const std::string filler(1000, 'x');
    constexpr int lines = 5000;  // about 5 MiB with the prefixes
    for (int i = 0; i < lines; ++i)
        logger->log(spdlog::level::info, "line " + std::to_string(i) + " " + filler);
    console.finish();

    std::set<std::string> names;
    std::string newest;
    for (const auto& entry : fs::directory_iterator(logs)) {
        names.insert(entry.path().filename().string());
        // Four files of at most maxLogFileBytes hold about 4 MiB, less than the roughly 5 MiB
        // written, so the first lines must have rotated out.
        EXPECT_LE(fs::file_size(entry.path()), maxLogFileBytes) << entry.path();
        const std::string text = readFile(entry.path());
        // Without a multiline flag ^ matches only at the very start, so each file must begin with
        // a whole prefixed line.
        EXPECT_TRUE(std::regex_search(text.substr(0, 200), linePrefix)) << entry.path() << " starts with a whole line";
        EXPECT_EQ(text.find("line 0 "), std::string::npos) << "the oldest lines are gone";
        if (entry.path().filename() == "log.txt")
            newest = lastLine(text);
    }
    EXPECT_EQ(names, (std::set<std::string> {"log.txt", "log.1.txt", "log.2.txt", "log.3.txt"}));
    EXPECT_NE(newest.find("line " + std::to_string(lines - 1) + " "), std::string::npos);
}

TEST(Logger, WithoutALogFileItSaysWhyOnStandardOutputAndKeepsTheConsole)
{
    TempFolder root;
    writeFile(root.path / "not-a-folder", "x");
    // Its parent is a regular file, so neither the log folder nor the file can be created.
    const fs::path impossible = root.path / "not-a-folder" / "logs";

    StdoutCapture console(root.path / "console.txt");
    const auto logger = createLogger(impossible);
    logger->log(spdlog::level::warn, "still on the console");
    const std::string output = console.finish();

    EXPECT_EQ(output.rfind("failed to create log file: ", 0), 0u) << output;
    EXPECT_NE(output.find((impossible / "log.txt").string()), std::string::npos) << output;
    EXPECT_NE(output.find("[warning] still on the console\r\n"), std::string::npos) << output;
    EXPECT_EQ(logger->sinks().size(), 1u);
}

// Runs in a fresh process (the logger is created once per process): a temporary folder with a link
// planted in the private folder's place leaves the log on the console, and nothing is written through
// the link.
TEST(ProcessLoggerDeathTest, AnUnsafeTemporaryFolderIsNeverWrittenThrough)
{
    // The threadsafe style re-runs the test binary for the child, so it starts without a process
    // logger.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit([] {
                    TempFolder parent;
                    const fs::path elsewhere = parent.path / "elsewhere";
                    fs::create_directory(elsewhere);
                    // The private folder's name for this user, planted as a link into elsewhere
                    // inside the folder TMPDIR is then set to.
                    fs::create_directory_symlink(elsewhere, parent.path / ("korvex-" + std::to_string(::geteuid())));
                    ::setenv("TMPDIR", parent.path.c_str(), 1);

                    StdoutCapture console(parent.path / "console.txt");
                    // The no-argument set-up must refuse the planted link, report it on standard
                    // output and keep only the console.
                    setUpLogging();
                    logging::info("console only");
                    const std::string output = console.finish();

                    const bool refused = output.rfind("failed to create log file: ", 0) == 0 && output.find("a symbolic link") != std::string::npos;
                    const bool consoleOnly = processLogger()->sinks().size() == 1 && output.find("[info] console only\r\n") != std::string::npos;
                    const bool untouched = fs::is_empty(elsewhere);
                    // EXPECT_EXIT matches its pattern against the child's standard error, so the
                    // three results go there, followed by the captured output for diagnosis.
                    std::fprintf(stderr, "refused=%d consoleOnly=%d untouched=%d\n%s", refused, consoleOnly, untouched, output.c_str());
                    return refused && consoleOnly && untouched ? 0 : 1;
                }()),
        testing::ExitedWithCode(0), "refused=1 consoleOnly=1 untouched=1");
}
