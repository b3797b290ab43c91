/*
 * Checks saveLogArchive, logArchiveFile and isAcceptableArchiveName against a fixture log folder
 * inside a throw-away folder. Archives are read back with juce::ZipFile into a map from stored
 * name to contents and compared whole, so any extra entry, such as the nested file or the link,
 * fails the comparison. Each test lays out the home folder it needs, saves, and then checks where
 * the archive landed, its bytes, and that nothing else on disk changed.
 */
#include "TempFolder.h"

#include <support/LogArchive.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace korvex;
using namespace korvex::test;
namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;  // stored name -> contents

// Takes ownership of archiveStream: the true passed to ZipFile makes the zip delete it, so callers
// hand over a freshly allocated stream.
Entries readArchive(juce::InputStream* archiveStream)
{
    juce::ZipFile zip(archiveStream, true);
    Entries entries;
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(i));
        juce::MemoryBlock contents;
        if (entry != nullptr)
            entry->readIntoMemoryBlock(contents);
        // Entries are keyed by stored name, so two entries with the same name collapse into one
        // key and the later one wins.
        entries[zip.getEntry(i)->filename.toStdString()] = contents.toString().toStdString();
    }
    return entries;
}

Entries readArchive(const std::string& bytes)
{
    // The stream keeps its own copy of the bytes (the final true), so the string may go away; the
    // overload above deletes the stream.
    return readArchive(new juce::MemoryInputStream(bytes.data(), bytes.size(), true));
}

// Every path under root with its contents (folders as "<dir>"), to show that nothing else was written.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    // is_regular_file follows links, so a link to a file records its target's contents and a
    // dangling link records "<dir>"; a file created through a dangling link therefore changes the
    // snapshot. Links to folders are not descended into.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        tree[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "<dir>";
    return tree;
}

// A log folder with two log files (one large enough that deflating matters), a folder and a link that
// are left out; a home folder without Downloads.
class LogArchive : public testing::Test {
protected:
    LogArchive()
    {
        fs::create_directories(logs / "nested");
        fs::create_directories(home);
        writeFile(logs / "nested" / "inner.txt", "not archived");
        // The link is made while log.txt does not exist yet; it dangles until log.txt is written
        // below.
        fs::create_symlink(logs / "log.txt", logs / "link.txt");

        // A fixed seed makes the rotated log the same on every run, and drawing from only 100
        // messages makes it compress well: 4000 lines of about 52 bytes give roughly 208 KB, which
        // the first test needs deflated below a quarter.
        std::mt19937 random(7);
        for (int i = 0; i < 4000; ++i)
            rotated += "[03/04/25 10:11:12.123456][tid:42][info] message " + std::to_string(random() % 100) + "\r\n";
        writeFile(logs / "log.1.txt", rotated);
        writeFile(logs / "log.txt", "[03/04/25 10:11:13.000001][tid:42][warning] newest\r\n");
    }

    Entries expectedEntries(const std::string& archiveName) const
    {
        // Both files sit under a folder named after the archive, e.g. "support.zip/log.1.txt";
        // log.txt is read at call time, so the expectation follows any rewrite of it.
        return {{archiveName + "/log.1.txt", rotated}, {archiveName + "/log.txt", readFile(logs / "log.txt")}};
    }

    // Declared before logs and home, which are built from root.path, because members are
    // initialised in declaration order.
    TempFolder root;
    const fs::path logs = root.path / "logs";
    const fs::path home = root.path / "home";
    std::string rotated;
};

}  // namespace

TEST_F(LogArchive, PacksEveryLogFileUnderTheArchiveNameInDownloadsOrElseHome)
{
    struct Case {
        const char* downloads;
        std::function<void(const fs::path&)> make;
        bool inDownloads;
    };
    const std::vector<Case> cases {
        {"a folder", [](const fs::path& d) { fs::create_directory(d); }, true},
        {"a link to a folder", [this](const fs::path& d) { fs::create_directory(root.path / "real-downloads"), fs::create_directory_symlink(root.path / "real-downloads", d); }, true},
        {"missing", [](const fs::path&) {}, false},
        {"a regular file", [](const fs::path& d) { writeFile(d, "not a folder"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.downloads);
        const fs::path downloads = home / "Downloads";
        fs::remove_all(home);
        fs::create_directory(home);
        c.make(downloads);

        ASSERT_TRUE(saveLogArchive("support.zip", logs, home));
        // Downloads as a folder or as a link to one receives the archive; a missing Downloads or a
        // regular file of that name sends it to home.
        const fs::path archive = (c.inDownloads ? downloads : home) / "support.zip";
        EXPECT_EQ(logArchiveFile("support.zip", home), archive);
        ASSERT_TRUE(fs::is_regular_file(archive));
        EXPECT_EQ(readArchive(readFile(archive)), expectedEntries("support.zip"));
        // A quarter of roughly 208 KB is about 52 KB, which entries stored without deflating could
        // not get under.
        EXPECT_LT(fs::file_size(archive), rotated.size() / 4) << "deflated";
        if (! c.inDownloads && fs::exists(downloads)) {
            EXPECT_EQ(readFile(downloads), "not a folder");
        }
    }
}

TEST_F(LogArchive, SavingTwiceAppendsTheSecondArchiveAfterTheFirst)
{
    const fs::path archive = home / "logs.zip";
    ASSERT_TRUE(saveLogArchive("logs.zip", logs, home));
    const std::string first = readFile(archive);

    writeFile(logs / "log.txt", "[03/04/25 10:11:14.000002][tid:43][error] later\r\n");
    ASSERT_TRUE(saveLogArchive("logs.zip", logs, home));
    const std::string both = readFile(archive);

    ASSERT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first) << "the first archive is kept as it was";
    // The tail on its own must be a whole archive, and expectedEntries reads log.txt now, so it
    // expects the later error line.
    EXPECT_EQ(readArchive(both.substr(first.size())), expectedEntries("logs.zip"));
}

TEST_F(LogArchive, AnEmptyOrMissingLogFolderGivesAnEmptyArchive)
{
    fs::remove_all(logs);
    ASSERT_TRUE(saveLogArchive("missing.zip", logs, home));
    fs::create_directory(logs);
    ASSERT_TRUE(saveLogArchive("empty.zip", logs, home));
    for (const char* name : {"missing.zip", "empty.zip"}) {
        SCOPED_TRACE(name);
        const std::string bytes = readFile(home / name);
        EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0')) << "just the end record, no entries";
    }
}

// A name from the page must stay one file name inside the target folder; refused names complete with
// false and write nothing anywhere.
TEST_F(LogArchive, RefusesNamesThatLeaveTheFolderAndFailsWhereItCannotWrite)
{
    fs::create_directory(home / "Downloads");
    // A folder already holding the requested name must be refused rather than written into or
    // replaced.
    fs::create_directory(home / "Downloads" / "taken.zip");
    // Links in the folder: to a file elsewhere, and to one that does not exist yet.
    writeFile(root.path / "elsewhere.txt", "kept");
    fs::create_symlink(root.path / "elsewhere.txt", home / "Downloads" / "link.zip");
    fs::create_symlink(root.path / "created.txt", home / "Downloads" / "dangling.zip");
    const auto before = snapshot(root.path);

    // The names cover the empty name, dot names, separators, an absolute path, a backslash, an
    // embedded NUL (the explicit length 8 keeps it), an existing folder, both links and a leading
    // dot.
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../escape.zip"),
                                   std::string("sub/x.zip"), (root.path / "absolute.zip").string(), std::string("back\\slash.zip"),
                                   std::string("nul\0.zip", 8), std::string("taken.zip"), std::string("link.zip"), std::string("dangling.zip"),
                                   std::string(".hidden.zip")}) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_FALSE(saveLogArchive(name, logs, home));
    }
    // Comparing the whole tree catches a write anywhere, including the file the dangling link
    // points to.
    EXPECT_EQ(snapshot(root.path), before);

    // Without Downloads the archive goes to the home folder, beside the shell's start-up files.
    fs::remove_all(home / "Downloads");
    // An existing start-up file must survive and a missing one must not be created.
    writeFile(home / ".bashrc", "export EDITOR=vi\n");
    for (const char* name : {".bashrc", ".profile"})
        EXPECT_FALSE(saveLogArchive(name, logs, home)) << name;
    EXPECT_EQ(readFile(home / ".bashrc"), "export EDITOR=vi\n");
    EXPECT_FALSE(fs::exists(home / ".profile"));
    EXPECT_FALSE(logArchiveFile("..", home).has_value());
    EXPECT_TRUE(isAcceptableArchiveName("korvex logs 2025-03-04 (1).zip"));
}
