#include "TempFolder.h"

#include <support/FileManager.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A stand-in that writes its arguments, one a line, to <name>.args and exits with the given code.
void writeStandIn(const fs::path& bin, const std::string& name, int exitCode)
{
    const fs::path script = bin / name;
    // Written to a side file and renamed, so a reader never sees half of it.
    std::string record = "'";
    record += (bin / (name + ".args")).string();
    record += "'";
    std::string text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > ";
    text += record + ".tmp\n/bin/mv " + record + ".tmp " + record + "\nexit " + std::to_string(exitCode) + "\n";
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

// The path travels as one argument: characters a shell would act on arrive untouched.
TEST(FileManager, RevealAsksOverDBusThenOpensTheFolderAndIsSilentWithNeither)
{
    struct Case {
        const char* situation;
        std::optional<int> dbusExit;  // nothing: no dbus-send on PATH
        bool hasXdgOpen;
        bool expectXdgOpen;
    };
    const std::vector<Case> cases {
        {"the file manager answers", 0, true, false},
        {"nothing answers on the bus", 1, true, true},
        {"no dbus-send", std::nullopt, true, true},
        {"neither program", std::nullopt, false, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        TempFolder root;
        const fs::path bin = root.path / "bin";
        fs::create_directory(bin);
        if (c.dbusExit)
            writeStandIn(bin, "dbus-send", *c.dbusExit);
        if (c.hasXdgOpen)
            writeStandIn(bin, "xdg-open", 0);
        const fs::path folder = root.path / "it's a \"folder\", $(touch pwned) & `id`";
        const fs::path file = folder / "support; rm -rf ~.zip";

        {
            const ScopedPath path(bin);
            revealInFileManager(file);
        }

        if (c.dbusExit) {
            EXPECT_EQ(argumentsOf(bin, "dbus-send", std::chrono::milliseconds(0)),
                      (std::vector<std::string> {"--session", "--print-reply", "--reply-timeout=3000", "--dest=org.freedesktop.FileManager1",
                                                 "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                                 "array:string:" + fileUri(file), "string:"}));
        }
        if (c.expectXdgOpen)
            EXPECT_EQ(argumentsOf(bin, "xdg-open", std::chrono::seconds(10)), std::vector<std::string> {folder.string()});
        else
            EXPECT_FALSE(fs::exists(bin / "xdg-open.args"));
        EXPECT_FALSE(fs::exists("pwned"));
    }
}
