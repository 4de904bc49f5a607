// Where the settings file lies on Windows, on Windows paths: beside the executable under its
// name, the working directory's file first, and %APPDATA%\Porvik where the executable's folder
// cannot be written. The test main points APPDATA into each test's own folder.
#include "platform/exe_path.h"
#include "support/files.h"
#include "values/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <windows.h>

using namespace porvik;
namespace fs = std::filesystem;
using porvik::test::putFile;

namespace {

class WindowsSettingsFile : public testing::Test
{
protected:
    static std::string exeDir()
    {
        const std::string exe = executablePath();
        return exe.substr(0, exe.rfind('\\') + 1);
    }
    static std::string appData()
    {
        const wchar_t *value = ::_wgetenv(L"APPDATA");
        return fs::path(value ? value : L"").string();
    }
};

TEST_F(WindowsSettingsFile, SitsBesideTheExecutableUnderItsName)
{
    const std::string dir = exeDir();
    ASSERT_EQ(dir.substr(1, 2), ":\\") << dir;
    setExecutablePath(dir + "Porvik.exe");
    EXPECT_EQ(settingsFilePath(""), dir + "Porvik.ini");
    EXPECT_EQ(settingsFilePath("site"), dir + "site.ini");
    EXPECT_EQ(settingsFilePath("C:\\conf\\site.ini"), "C:\\conf\\site.ini");
    // Windows takes "/" between folders too: such a name is a path, not a name beside the
    // program.
    EXPECT_EQ(settingsFilePath("conf/site.ini"), "conf/site.ini");

    settingsFileForWriting("").writeString("Ports", "COM3", "loop://");
    EXPECT_EQ(IniFile(dir + "Porvik.ini").readString("Ports", "COM3", ""), "loop://");
    EXPECT_FALSE(fs::exists(appData() + "\\Porvik")) << "no user folder beside a writable one";

    // A file in the working directory takes over, on the very next call.
    putFile("Porvik.ini", "");
    EXPECT_EQ(settingsFilePath(""), ".\\Porvik.ini");
}

TEST_F(WindowsSettingsFile, GoesToAppDataPorvikWhereTheExecutablesFolderCannotBeWritten)
{
    const std::string dir = exeDir();
    fs::remove_all(dir);
    setExecutablePath(dir + "porvik.exe");
    const std::string folder = appData() + "\\Porvik";
    EXPECT_EQ(settingsFilePath(""), folder + "\\porvik.ini");
    // Reading makes nothing; the first write makes the folder.
    EXPECT_EQ(IniFile(settingsFilePath("")).readString("S", "K", "none"), "none");
    EXPECT_FALSE(fs::exists(folder));
    settingsFileForWriting("").writeString("S", "K", "1");
    EXPECT_EQ(IniFile(folder + "\\porvik.ini").readString("S", "K", ""), "1");
    EXPECT_FALSE(fs::exists(dir)) << "the executable's folder is not the program's to make";
}

} // namespace
