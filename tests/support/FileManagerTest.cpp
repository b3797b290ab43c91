#include "TempFolder.h"

#include <support/FileManager.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace korvex;
using namespace korvex::test;
namespace fs = std::filesystem;

namespace {

// Makes a folder of stand-in programs the whole PATH until destruction.
class ScopedPath {
public:
    explicit ScopedPath(const fs::path& folder)
    {
        if (const char* old = std::getenv("PATH"))
            previous = old;
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~ScopedPath()
    {
        if (previous)
            ::setenv("PATH", previous->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::string> previous;
};

// A stand-in that writes its arguments, one a line, to <name>.args and exits with the given code after
// a pause of the given length (a bus whose answer takes a while).
void writeStandIn(const fs::path& bin, const std::string& name, int exitCode, double pauseSeconds = 0.0)
{
    const fs::path script = bin / name;
    // Written to a side file and renamed, so a reader never sees half of it.
    std::string record = "'";
    record += (bin / (name + ".args")).string();
    record += "'";
    std::string text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > ";
    text += record + ".tmp\n/bin/mv " + record + ".tmp " + record + "\n";
    if (pauseSeconds > 0.0)
        text += "/bin/sleep " + std::to_string(pauseSeconds) + "\n";
    text += "exit " + std::to_string(exitCode) + "\n";
    writeFile(script, text);
    fs::permissions(script, fs::perms(0700));
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

// xdg-open is not waited for; give it a moment to write its arguments.
std::optional<std::vector<std::string>> argumentsOf(const fs::path& bin, const std::string& name, std::chrono::milliseconds patience)
{
    const fs::path record = bin / (name + ".args");
    for (const auto deadline = std::chrono::steady_clock::now() + patience; ! fs::exists(record);) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines(readFile(record));
}

// Child processes of this one that have not been collected, running or ended (zombies).
int childProcesses()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = readFile(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, the last ")" ends it.
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + nameEnd + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
            ++count;
    }
    return count;
}

// Waits until this process has had no child for a while: the reveal has run its course, and collected
// what it started.
bool noChildrenLeft(std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (auto quietSince = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < deadline;) {
        if (childProcesses() != 0)
            quietSince = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(500))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(FileManager, FileUrisPercentEncodeEverythingButUnreservedCharactersAndSlashes)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"/home/u/Downloads/Logs-1_2.~zip", "file:///home/u/Downloads/Logs-1_2.~zip"},
        {"/a b/c,d'e\"f$(g)&;%.zip", "file:///a%20b/c%2Cd%27e%22f%24%28g%29%26%3B%25.zip"},
        {"/\xC3\xBC\n", "file:///%C3%BC%0A"},
    };
    for (const auto& [path, uri] : cases)
        EXPECT_EQ(fileUri(path), uri) << path;
}

// The path travels as one argument: characters a shell would act on arrive untouched. The caller never
// waits for the bus, and every program started is collected again.
TEST(FileManager, RevealAsksOverDBusThenOpensTheFolderAndIsSilentWithNeither)
{
    struct Case {
        const char* situation;
        std::optional<int> dbusExit;  // nothing: no dbus-send on PATH
        double dbusSeconds;           // how long the bus takes to answer
        bool hasXdgOpen;
        bool expectXdgOpen;
    };
    const std::vector<Case> cases {
        {"the file manager answers", 0, 0.0, true, false},
        {"nothing answers on the bus", 1, 0.0, true, true},
        {"the bus answers late, and no file manager", 1, 2.0, true, true},
        {"no dbus-send", std::nullopt, 0.0, true, true},
        {"neither program", std::nullopt, 0.0, false, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        TempFolder root;
        const fs::path bin = root.path / "bin";
        fs::create_directory(bin);
        if (c.dbusExit)
            writeStandIn(bin, "dbus-send", *c.dbusExit, c.dbusSeconds);
        if (c.hasXdgOpen)
            writeStandIn(bin, "xdg-open", 0);
        const fs::path folder = root.path / "it's a \"folder\", $(touch pwned) & `id`";
        const fs::path file = folder / "support; rm -rf ~.zip";

        {
            // The programs are found on the PATH of the moment of the call.
            const ScopedPath path(bin);
            const auto started = std::chrono::steady_clock::now();
            revealInFileManager(file);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        }

        if (c.dbusExit) {
            EXPECT_EQ(argumentsOf(bin, "dbus-send", std::chrono::seconds(10)),
                      (std::vector<std::string> {"--session", "--print-reply", "--reply-timeout=3000", "--dest=org.freedesktop.FileManager1",
                                                 "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                                 "array:string:" + fileUri(file), "string:"}));
        }
        if (c.expectXdgOpen)
            EXPECT_EQ(argumentsOf(bin, "xdg-open", std::chrono::seconds(10)), std::vector<std::string> {folder.string()});
        EXPECT_TRUE(noChildrenLeft(std::chrono::seconds(10))) << childProcesses() << " children left";
        if (! c.expectXdgOpen)
            EXPECT_FALSE(fs::exists(bin / "xdg-open.args"));
        EXPECT_FALSE(fs::exists("pwned"));
    }
}
