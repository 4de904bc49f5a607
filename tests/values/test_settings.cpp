#include "platform/errors.h"
#include "platform/exe_path.h"
#include "platform/locale.h"
#include "support/files.h"
#include "values/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace porvik;

namespace fs = std::filesystem;
using porvik::ScopedSeparators;
using porvik::test::fileBytes;
using porvik::test::putFile;

namespace {

const std::string NBSP = "\xA0";

// The test main runs each test in a fresh working directory with the executable at
// <dir>/exe/porvik; exeDir() is that folder with its trailing slash.
class SettingsFilePathTest : public testing::Test
{
protected:
    static std::string exeDir()
    {
        const std::string exe = porvik::executablePath();
        return exe.substr(0, exe.rfind('/') + 1);
    }
    static void useExecutable(const std::string &fileName)
    {
        porvik::setExecutablePath(exeDir() + fileName);
    }
};

} // namespace

TEST_F(SettingsFilePathTest, EmptyNameIsTheExecutablesNameWithIni)
{
    const std::string dir = exeDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(settingsFilePath(""), dir + "porvik.ini");

    // A file of that name in the working directory takes over, on the very next call.
    putFile("porvik.ini", "");
    EXPECT_EQ(settingsFilePath(""), "./porvik.ini");
    fs::remove("porvik.ini");
    EXPECT_EQ(settingsFilePath(""), dir + "porvik.ini");

    // A directory of that name is not a settings file.
    fs::create_directory("porvik.ini");
    EXPECT_EQ(settingsFilePath(""), dir + "porvik.ini");
}

TEST_F(SettingsFilePathTest, ExecutableExtensionIsReplaced)
{
    const std::string dir = exeDir();
    useExecutable("my.tool.exe");
    // Once ".exe" is gone, ".tool" counts as an extension: no ".ini" is added.
    EXPECT_EQ(settingsFilePath(""), dir + "my.tool");
    putFile("my.tool", "");
    EXPECT_EQ(settingsFilePath(""), "./my.tool");

    useExecutable("my.tool");
    EXPECT_EQ(settingsFilePath(""), dir + "my.ini");
}

TEST_F(SettingsFilePathTest, NamedFiles)
{
    const std::string dir = exeDir();
    const struct
    {
        std::string name;
        std::string expected;
    } cases[] = {
        { "site", dir + "site.ini" },
        { "site.cfg", dir + "site.cfg" },
        { "site.", dir + "site." }, // ends in ".": has an extension
        { "v1.2:x", dir + "v1.2:x.ini" }, // a ":" after the dot: no extension
        { "C:\\conf\\site", dir + "C:\\conf\\site.ini" }, // no path separator here
        { "/etc/porvik/site", "/etc/porvik/site" }, // a path already
        { "conf/site", "conf/site" },
        { "./site", "./site" },
        { "-", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settingsFilePath(c.name), c.expected);
    }
    putFile("site.ini", "");
    putFile("site.cfg", "");
    EXPECT_EQ(settingsFilePath("site"), "./site.ini");
    EXPECT_EQ(settingsFilePath("site.cfg"), "./site.cfg");
}

TEST(Settings, ReadDoubleStripsThousandSeparatorsAndFallsBack)
{
    putFile("a.ini", "[Com485-Params]\r\nBaud=9,600\r\nPort=3\r\nName=abc\r\nEmpty=\r\n");
    porvik::IniFile file("a.ini");
    {
        ScopedSeparators seps('.', ',');
        EXPECT_EQ(readNumber(file, "Com485-Params", "Baud", 5), 9600);
        EXPECT_EQ(readNumber(file, "com485-params", "PORT", 5), 3);
        EXPECT_EQ(readNumber(file, "Com485-Params", "Name", 5), 5);
        EXPECT_EQ(readNumber(file, "Com485-Params", "Empty", 5), 5);
        EXPECT_EQ(readNumber(file, "Com485-Params", "Missing", 5), 5);
        EXPECT_EQ(readNumber(file, "Other", "Baud", 5), 5);
        porvik::IniFile missing("missing.ini");
        EXPECT_EQ(readNumber(missing, "Com485-Params", "Baud", 5), 5);
    }
    {
        ScopedSeparators seps(',', '\xA0');
        putFile("b.ini", "[Com485-Params]\r\nBaud=9" + NBSP + "600\r\nRatio=2,5\r\n");
        porvik::IniFile b("b.ini");
        EXPECT_EQ(readNumber(b, "Com485-Params", "Baud", 5), 9600);
        EXPECT_EQ(readNumber(b, "Com485-Params", "Ratio", 5), 2.5);
    }
}

TEST(Settings, WriteDoubleWritesAsManyDecimalsAsNeeded)
{
    ScopedSeparators seps('.', ',');
    porvik::IniFile file("porvik.ini");
    const struct
    {
        double value;
        std::string text;
    } cases[] = {
        { 1, "1" },         { 0, "0" },
        { 2.5, "2.5" },     { 1234.5, "1,234.5" },
        { 0.1, "0.1" },     { 1.0 / 3, "0.333333333333333" },
        { -2.25, "-2.25" }, { 0.00005, "0.00005" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        writeNumber(file, "S", "V", c.value);
        EXPECT_EQ(file.readString("S", "V", "?"), c.text);
        if (c.value == 1.0 / 3)
            EXPECT_NEAR(readNumber(file, "S", "V", -1), c.value, 1e-15);
        else
            EXPECT_EQ(readNumber(file, "S", "V", -1), c.value);
    }
}

TEST(Settings, WrittenFileHasTheLinkSettingsLayout)
{
    {
        ScopedSeparators seps('.', ',');
        porvik::IniFile file("porvik.ini");
        writeNumber(file, "Com485-Params", "Baud", 9600);
        writeNumber(file, "Com485-Params", "Port", 3);
        writeNumber(file, "Com485-Params", "CBSetDTR", 1);
        EXPECT_EQ(fileBytes("porvik.ini"), "[Com485-Params]\nBaud=9,600\nPort=3\nCBSetDTR=1\n");
    }
    {
        ScopedSeparators seps(',', '\xA0');
        porvik::IniFile file("porvik.ini");
        writeNumber(file, "Com485-Params", "Baud", 19200);
        EXPECT_EQ(fileBytes("porvik.ini"),
                  "[Com485-Params]\nBaud=19" + NBSP + "200\nPort=3\nCBSetDTR=1\n");
        EXPECT_EQ(readNumber(file, "Com485-Params", "Baud", 0), 19200);
    }
}

TEST(Settings, WriteDoubleErrors)
{
    putFile("porvik.ini", "[S]\nV=1\n");
    porvik::IniFile file("porvik.ini");
    // Outside the 32-bit range nothing is written.
    EXPECT_THROW(writeNumber(file, "S", "V", 3e9), porvik::InvalidOperation);
    EXPECT_EQ(fileBytes("porvik.ini"), "[S]\nV=1\n");

    porvik::IniFile noDir("no-such-dir/porvik.ini");
    try {
        writeNumber(noDir, "S", "V", 1);
        ADD_FAILURE() << "no error";
    } catch (const porvik::SettingsWriteError &e) {
        EXPECT_STREQ(e.what(), "Unable to write to no-such-dir/porvik.ini");
    }
    EXPECT_FALSE(fs::exists("no-such-dir"));
}

TEST(Settings, TheNameMinusTurnsTheFileOff)
{
    const std::string path = settingsFilePath("-");
    ASSERT_EQ(path, "");
    porvik::IniFile file(path);
    EXPECT_EQ(readNumber(file, "S", "V", 4), 4);
    try {
        writeNumber(file, "S", "V", 1);
        ADD_FAILURE() << "no error";
    } catch (const porvik::SettingsWriteError &e) {
        EXPECT_STREQ(e.what(), "Unable to write to ");
    }
    // Nothing was written anywhere in the test's folders.
    for (const auto &entry : fs::recursive_directory_iterator(fs::current_path()))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}
