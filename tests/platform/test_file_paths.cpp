// Where a user's settings folder lies, and the folder checks the settings file's place rests on.
#include "platform/file_paths.h"
#include "support/privileges.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace porvik;
using porvik::test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// One row of the table: the two environment values in force for the call, and the exact folder
// userSettingsFolder must return for the program name porvik.
struct FolderCase
{
    const char *name;
    const char *xdgConfigHome; // nullptr: unset
    const char *home;
    const char *expected;
};

// Lets gtest print a failing parameter as its case name rather than as the struct's raw bytes.
void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.name;
}

class UserSettingsFolder : public testing::TestWithParam<FolderCase>
{
};

} // namespace

TEST_P(UserSettingsFolder, FollowsTheBaseDirectoryRules)
{
    const FolderCase &c = GetParam();
    // The ScopedEnv guards hold both variables only for this test. The rows show that an absolute
    // XDG_CONFIG_HOME is used directly and anything else falls back to HOME plus /.config, so
    // "cfg" gives /home/u/.config/porvik.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(userSettingsFolder("porvik"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    FilePaths, UserSettingsFolder,
    testing::Values(FolderCase { "XdgSet", "/tmp/cfg", "/home/u", "/tmp/cfg/porvik" },
                    FolderCase { "XdgUnset", nullptr, "/home/u", "/home/u/.config/porvik" },
                    FolderCase { "XdgEmpty", "", "/home/u", "/home/u/.config/porvik" },
                    // Relative values are to be ignored.
                    FolderCase { "XdgRelative", "cfg", "/home/u", "/home/u/.config/porvik" }),
    [](const testing::TestParamInfo<FolderCase> &p) { return std::string(p.param.name); });

// With both variables unset, the prefix depends on the running account, so only the shape is
// checked: the path must be absolute and end in /.config/porvik.
TEST(FilePaths, WithoutHomeTheAccountsFolderServes)
{
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const std::string folder = userSettingsFolder("porvik");
    ASSERT_FALSE(folder.empty()) << "this account has a home folder";
    EXPECT_EQ(folder.front(), '/');
    EXPECT_TRUE(folder.ends_with("/.config/porvik")) << folder;
}

TEST(FilePaths, MakeFoldersCreatesTheMissingOnesPrivately)
{
    EXPECT_TRUE(makeFolders("a/b/c"));
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    // Created folders must get owner read, write and search only; masking with perms::all drops
    // any bits outside the permission set before the comparison.
    EXPECT_EQ(fs::status("a/b/c").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(makeFolders("a/b/c")); // already there
    EXPECT_TRUE(makeFolders(fs::absolute("a/d").string()));

    // A file in the way, or an empty path, is no folder.
    std::ofstream("file") << "x";
    EXPECT_FALSE(makeFolders("file"));
    // A path whose parent is a regular file must fail too, not only the file itself.
    EXPECT_FALSE(makeFolders("file/sub"));
    EXPECT_FALSE(makeFolders(""));
    EXPECT_TRUE(isFile("file"));
    EXPECT_FALSE(isFile("a"));
    EXPECT_FALSE(isFile("missing"));
}

TEST(FilePaths, AWritableFolderIsOneTheEffectiveUserMayWriteIn)
{
    fs::create_directory("open");
    fs::create_directory("shut");
    fs::permissions("shut", fs::perms(0555));
    fs::permissions("open", fs::perms(0777));
    std::ofstream("file") << "x";
    // Root may write in a 0555 folder, so the checks are made as an unprivileged effective user;
    // the test stops if privileges cannot be dropped.
    test::AsNobody nobody;
    ASSERT_TRUE(nobody.bound()) << "cannot drop root privileges here";
    EXPECT_TRUE(isWritableFolder("open"));
    EXPECT_FALSE(isWritableFolder("shut"));
    EXPECT_FALSE(isWritableFolder("missing"));
    EXPECT_FALSE(isWritableFolder("file"));
}
