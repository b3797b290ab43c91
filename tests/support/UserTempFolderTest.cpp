/*
 * Tests userTempFolder, which returns the folder korvex-<effective uid> inside a given parent and
 * creates it when absent. The first test checks the new folder's type, owner and exact mode; the
 * others plant something in its place or loosen the parent's permissions and expect a
 * std::runtime_error naming the path and reason, with everything found left as it was. Cases that
 * hand files to another user run only as root.
 */
#include "TempFolder.h"

#include <support/UserTempFolder.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvex;
using namespace korvex::test;
namespace fs = std::filesystem;

namespace {

const std::string folderName = "korvex-" + std::to_string(::geteuid());
constexpr uid_t otherUser = 65534;  // nobody

// lstat describes a link itself rather than its target; a failed call is reported and leaves the
// fields zero.
struct stat linkStatus(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

}  // namespace

TEST(UserTempFolder, IsCreatedForTheOwnerAloneAndFoundAgain)
{
    TempFolder parent;
    // With the mask at 0 nothing trims the mode the folder is created with, so only an explicit
    // 0700 passes the check below.
    const auto previousMask = ::umask(0);  // a permissive umask must not leak into the folder's mode
    const fs::path folder = userTempFolder(parent.path);
    ::umask(previousMask);

    EXPECT_EQ(folder, parent.path / folderName);
    const auto info = linkStatus(folder);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The 07777 mask also takes in the setuid, setgid and sticky bits, which must all be clear.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A second call accepts the folder it made and returns the same path.
    EXPECT_EQ(userTempFolder(parent.path), folder);
}

// Whatever is found in the folder's place is left exactly as it was, and nothing is created through it.
TEST(UserTempFolder, RefusesAnythingInItsPlaceThatItDidNotMakeItself)
{
    struct Case {
        const char* planted;
        const char* reason;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
        bool needsRoot = false;
    };
    const std::vector<Case> cases {
        {"a link to another folder", "a symbolic link", [](const fs::path& folder, const fs::path& elsewhere) {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, folder);
         }},
        {"a dangling link", "a symbolic link", [](const fs::path& folder, const fs::path& elsewhere) {
             // elsewhere is never made, so the link dangles; the check at the end makes sure
             // nothing was created through it.
             fs::create_directory_symlink(elsewhere, folder);
         }},
        {"a regular file", "not a directory", [](const fs::path& folder, const fs::path&) { writeFile(folder, "x"); }},
        {"a folder others can enter", "mode must be 0700", [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms(0755));
         }},
        {"a folder of another user", "owned by another user",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms(0700));
             ASSERT_EQ(::chown(folder.c_str(), otherUser, otherUser), 0);
         },
         true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        if (c.needsRoot && ::geteuid() != 0)
            continue;  // only root can give a folder away
        TempFolder parent;
        const fs::path folder = parent.path / folderName, elsewhere = parent.path / "elsewhere";
        c.plant(folder, elsewhere);
        const auto before = linkStatus(folder);

        try {
            userTempFolder(parent.path);
            ADD_FAILURE() << "accepted " << c.planted;
        } catch (const std::runtime_error& refusal) {
            // The message must name the path, followed by ": ", and contain the reason.
            EXPECT_NE(std::string(refusal.what()).find(folder.string() + ": "), std::string::npos) << refusal.what();
            EXPECT_NE(std::string(refusal.what()).find(c.reason), std::string::npos) << refusal.what();
        }
        const auto after = linkStatus(folder);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        // An unchanged inode shows the planted thing was neither removed nor replaced.
        EXPECT_EQ(after.st_ino, before.st_ino);
        // A folder behind a link must stay empty; where there was none, not even a link may
        // appear.
        if (fs::is_directory(elsewhere))
            EXPECT_TRUE(fs::is_empty(elsewhere));
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    }
}

// Other users may not be able to rename our folder away and put theirs in its place.
TEST(UserTempFolder, NeedsAParentWhereOthersCannotReplaceIt)
{
    struct Case {
        unsigned mode;
        bool accepted;
    };
    // 01777 is world-writable with the sticky bit, so others cannot rename our folder away; 0777
    // and 0775 let others or the group do so and are refused; 0755 lets only the owner.
    for (const Case c : {Case {01777, true}, Case {0777, false}, Case {0775, false}, Case {0755, true}}) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        TempFolder parent;
        ASSERT_EQ(::chmod(parent.path.c_str(), c.mode), 0);
        if (c.accepted) {
            EXPECT_NO_THROW(userTempFolder(parent.path));
        } else {
            EXPECT_THROW(userTempFolder(parent.path), std::runtime_error);
            EXPECT_FALSE(fs::exists(parent.path / folderName));
        }
    }

    // As root the parent can be given to another user, and such a parent must be refused.
    if (::geteuid() == 0) {
        TempFolder parent;
        ASSERT_EQ(::chown(parent.path.c_str(), otherUser, otherUser), 0);
        EXPECT_THROW(userTempFolder(parent.path), std::runtime_error);
    }
}
