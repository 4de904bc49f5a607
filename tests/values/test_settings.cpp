/*
 * Checks where settingsFilePath places a settings file and how numbers are stored in and read from
 * an IniFile under different separators. The test main runs each test in a fresh working
 * directory, with the executable at <dir>/exe/porvik and XDG_CONFIG_HOME at <dir>/config. The
 * expected paths below are built from these. The placement cases need root to arrange who owns the
 * executable's folder and to run a lookup as nobody; without root they skip. The number cases
 * cover text written by any locale being read back under every other one.
 */
#include "platform/errors.h"
#include "platform/exe_path.h"
#include "platform/locale.h"
#include "support/files.h"
#include "support/privileges.h"
#include "support/scoped_env.h"
#include "values/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <unistd.h>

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
    // Cuts the path after its last '/', keeping the slash. With no '/' in it, rfind gives npos and
    // npos + 1 is 0, so the result is empty, which the first test asserts against.
    static std::string exeDir()
    {
        const std::string exe = porvik::executablePath();
        return exe.substr(0, exe.rfind('/') + 1);
    }
    // Keeps the folder and swaps only the file name, e.g. <dir>/exe/my.tool.exe.
    static void useExecutable(const std::string &fileName)
    {
        porvik::setExecutablePath(exeDir() + fileName);
    }
};

} // namespace

// The working directory is checked again on every call, with no cached result: the file wins as
// soon as it exists and stops winning once it is removed.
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

// The worked cases show that the last extension is dropped and ".ini" is added only if no
// extension is left: "my.tool.exe" becomes "my.tool", and "my.tool" becomes "my" and then
// "my.ini".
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

// A name with no '/' goes beside the executable, with ".ini" added when it has no extension. A dot
// followed later by ':' does not start an extension, and a backslash is not a separator. A name
// with '/' is used as it stands, and "-" gives an empty path.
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
    // Named files follow the same rule as the default one: a file of that name in the working
    // directory comes first.
    putFile("site.ini", "");
    putFile("site.cfg", "");
    EXPECT_EQ(settingsFilePath("site"), "./site.ini");
    EXPECT_EQ(settingsFilePath("site.cfg"), "./site.cfg");
}

// Where the settings file lies: the working directory's file, else beside the executable
// where a file is or can be and the executable is a copy in a folder of the user's own, else
// the user's settings folder. An installed program (a folder the user does not own, a system
// program folder, an installed tree with share/porvik) never keeps its file beside itself,
// also when root runs it: one root run must not write a file that every user then reads and
// none may write.
enum class Who { Root, Nobody };

// One placement case: how to prepare the executable's folder, who owns it, who runs the lookup,
// and which of the four expected paths must come out.
struct PlaceCase
{
    const char *name;
    // Runs after any change of owner, with the executable's folder as argument, e.g. to make it
    // read-only or remove it.
    std::function<void(const std::string &exeDir)> prepare;
    Who owner; // of the executable's folder
    Who runner; // whose effective ids look for the file
    bool noXdg; // XDG_CONFIG_HOME unset: HOME decides
    // The order of these values is the index into the expected array in the test body, so both
    // must change together.
    enum Where { WorkingDir, Beside, UserFolder, HomeConfig } where;
    // When set, replaces the executable path; the test then leaves the folder's owner alone and
    // does not skip without root.
    const char *executable = nullptr; // instead of the test's own, e.g. /usr/bin/porvik
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingsPlace : public SettingsFilePathTest, public testing::WithParamInterface<PlaceCase>
{
};

TEST_P(SettingsPlace, IsTheFirstOfThreeThatCanWork)
{
    const PlaceCase &c = GetParam();
    // The value that the test main pointed into the test's own folder, read before noXdg may unset
    // it.
    const std::string xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string home = fs::absolute("home").string();
    test::ScopedEnv homeEnv("HOME", home.c_str());
    std::optional<test::ScopedEnv> xdgEnv;
    if (c.noXdg)
        xdgEnv.emplace("XDG_CONFIG_HOME", nullptr);
    if (c.executable)
        porvik::setExecutablePath(c.executable);
    const std::string dir = exeDir();
    // Only root can hand the folder to nobody, and only the test's own folder may be changed,
    // never a system path such as /usr/bin.
    if (::geteuid() == 0 && !c.executable && c.owner == Who::Nobody) {
        ASSERT_EQ(::chown(dir.c_str(), test::AsNobody::kNobody, test::AsNobody::kNobody), 0);
    }
    c.prepare(dir);
    // Without root the owner and the runner are both the test user, so only cases whose folder is
    // gone or that use a fixed executable still mean what they claim.
    if (::geteuid() != 0 && !c.executable && fs::exists(dir))
        GTEST_SKIP() << "who owns the folder and who runs the program need root to arrange";
    std::string path;
    {
        // Privileges are dropped just around the lookup, so the preparation above and the checks
        // below still run with the test's own ids.
        std::optional<test::AsNobody> nobody;
        if (c.runner == Who::Nobody) {
            nobody.emplace();
            ASSERT_TRUE(nobody->bound()) << "cannot drop root privileges here";
        }
        path = settingsFilePath("");
    }
    const std::string expected[] = { "./porvik.ini", dir + "porvik.ini",
                                     xdg + "/porvik/porvik.ini",
                                     home + "/.config/porvik/porvik.ini" };
    EXPECT_EQ(path, expected[c.where]);
}

void nothing(const std::string &) { }

// Each case's name becomes its test name, so names must be unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsPlace,
    testing::Values(
        PlaceCase { "WorkingDirectoryFirst",
                    [](const std::string &dir) {
                        putFile("porvik.ini", "");
                        // The executable's folder is removed, so only the working directory's file
                        // can explain the result.
                        fs::remove_all(dir);
                    },
                    Who::Root, Who::Nobody, false, PlaceCase::WorkingDir },
        PlaceCase { "BesideInAFolderOfTheUsersOwn", nothing, Who::Nobody, Who::Nobody, false,
                    PlaceCase::Beside },
        PlaceCase { "BesideWhereTheUsersOwnFileIsThoughReadOnly",
                    [](const std::string &dir) {
                        putFile(dir + "porvik.ini", "");
                        // Mode 0555: the folder cannot take new files, but the existing file is
                        // still found beside the executable.
                        fs::permissions(dir, fs::perms(0555));
                    },
                    Who::Nobody, Who::Nobody, false, PlaceCase::Beside },
        PlaceCase { "UserFolderBesideAReadOnlyFolderOfTheUsersOwn",
                    [](const std::string &dir) { fs::permissions(dir, fs::perms(0555)); },
                    Who::Nobody, Who::Nobody, false, PlaceCase::UserFolder },
        // What a root run left beside an installed program is not every user's file.
        PlaceCase { "UserFolderThoughAFileIsBesideInAFolderNotTheUsers",
                    [](const std::string &dir) {
                        putFile(dir + "porvik.ini", "");
                        // "config" is the XDG_CONFIG_HOME of the test main, so this is the user's
                        // own file that must win over the one beside the executable.
                        fs::create_directories("config/porvik");
                        putFile("config/porvik/porvik.ini", "");
                    },
                    Who::Root, Who::Nobody, false, PlaceCase::UserFolder },
        PlaceCase { "UserFolderBesideAWorldWritableFolderNotTheUsers",
                    [](const std::string &dir) { fs::permissions(dir, fs::perms(0777)); },
                    Who::Root, Who::Nobody, false, PlaceCase::UserFolder },
        PlaceCase { "UserFolderWhenRootRunsTheProgramInUsrBin", nothing, Who::Root, Who::Root,
                    false, PlaceCase::UserFolder, "/usr/bin/porvik" },
        PlaceCase { "UserFolderWhenRootRunsAnInstalledTree",
                    [](const std::string &dir) { fs::create_directories(dir + "../share/porvik"); },
                    Who::Root, Who::Root, false, PlaceCase::UserFolder },
        PlaceCase { "UserFolderWhenRootRunsAnotherUsersBuildTree", nothing, Who::Nobody,
                    Who::Root, false, PlaceCase::UserFolder },
        PlaceCase { "BesideWhenRootRunsItsOwnBuildTree", nothing, Who::Root, Who::Root, false,
                    PlaceCase::Beside },
        PlaceCase { "UserFolderWhenTheFolderIsGone",
                    [](const std::string &dir) { fs::remove_all(dir); }, Who::Root, Who::Root,
                    false, PlaceCase::UserFolder },
        PlaceCase { "HomeConfigWithoutXdgConfigHome",
                    [](const std::string &dir) { fs::remove_all(dir); }, Who::Root, Who::Root,
                    true, PlaceCase::HomeConfig }),
    [](const testing::TestParamInfo<PlaceCase> &p) { return std::string(p.param.name); });

// The lookup only names paths. The user folder is created, with mode 0700 only, by the first write
// through settingsFileForWriting, and a missing executable folder is never created.
TEST_F(SettingsFilePathTest, TheUserFolderIsMadeAtTheFirstWriteAndNoOtherFolderIs)
{
    const std::string dir = exeDir();
    fs::remove_all(dir);
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/porvik";
    EXPECT_EQ(settingsFilePath(""), folder + "/porvik.ini");
    EXPECT_EQ(settingsFilePath("site"), folder + "/site.ini");
    // Reading makes nothing.
    EXPECT_EQ(IniFile(settingsFilePath("")).readString("S", "K", "none"), "none");
    EXPECT_FALSE(fs::exists(folder));

    settingsFileForWriting("").writeString("S", "K", "1");
    EXPECT_EQ(fileBytes(folder + "/porvik.ini"), "[S]\nK=1\n");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(dir)) << "the executable's folder is not the program's to make";

    // Beside a writable executable folder the file goes there, and no user folder is made.
    fs::remove_all(folder);
    fs::create_directory(dir);
    settingsFileForWriting("").writeString("S", "K", "2");
    EXPECT_EQ(fileBytes(dir + "porvik.ini"), "[S]\nK=2\n");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(Settings, ReadDoubleStripsThousandSeparatorsAndFallsBack)
{
    // CRLF line endings; the mixed case of the lookups below shows that section and key names
    // match without regard to case.
    putFile("a.ini", "[Com485-Params]\r\nBaud=9,600\r\nPort=3\r\nName=abc\r\nEmpty=\r\n");
    porvik::IniFile file("a.ini");
    {
        ScopedSeparators seps('.', ',');
        EXPECT_EQ(readNumber(file, "Com485-Params", "Baud", 5), 9600);
        EXPECT_EQ(readNumber(file, "com485-params", "PORT", 5), 3);
        // A value that is not a number, an empty one, a missing key or section and a missing file
        // all give the fallback 5.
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

// writeNumber writes as many decimals as decimalsNeeded returns and no grouping, so 1234.5 is
// stored as "1234.5". Each row overwrites the same key. 1/3 keeps only 15 decimals, so it reads
// back within 1e-15 rather than exactly.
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
        { 2.5, "2.5" },     { 1234.5, "1234.5" },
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

// The second IniFile on the same file updates Baud where it stands and appends Ratio after the
// keys already there, with LF endings. Under the comma pair the value is written "-1234,5", with
// no no-break space grouping.
TEST(Settings, WrittenFileHasTheLinkSettingsLayout)
{
    {
        ScopedSeparators seps('.', ',');
        porvik::IniFile file("porvik.ini");
        writeNumber(file, "Com485-Params", "Baud", 9600);
        writeNumber(file, "Com485-Params", "Port", 3);
        writeNumber(file, "Com485-Params", "CBSetDTR", 1);
        EXPECT_EQ(fileBytes("porvik.ini"), "[Com485-Params]\nBaud=9600\nPort=3\nCBSetDTR=1\n");
    }
    {
        ScopedSeparators seps(',', '\xA0');
        porvik::IniFile file("porvik.ini");
        writeNumber(file, "Com485-Params", "Baud", 19200);
        writeNumber(file, "Com485-Params", "Ratio", -1234.5);
        EXPECT_EQ(fileBytes("porvik.ini"),
                  "[Com485-Params]\nBaud=19200\nPort=3\nCBSetDTR=1\nRatio=-1234,5\n");
        EXPECT_EQ(readNumber(file, "Com485-Params", "Baud", 0), 19200);
    }
}

// Stored text read back under a locale's separators: what this version writes, what earlier
// versions wrote with the thousand grouping of the same or of another locale, and text that
// is no grouping and reads as it always did.
struct StoredCase
{
    const char *name;
    char decimal;
    char thousand;
    const char *text;
    StoredNumber kind;
    // kFallback marks a row whose text must not read as a number.
    double expected; // kFallback: the fallback

    friend void PrintTo(const StoredCase &c, std::ostream *os) { *os << c.name; }
};

// A value no row expects as a real result, so a wrong fallback cannot pass for a parsed number.
constexpr double kFallback = -7;

class StoredNumberText : public testing::TestWithParam<StoredCase>
{
};

TEST_P(StoredNumberText, ReadsAsTheNumberItWasWrittenFor)
{
    const StoredCase &c = GetParam();
    ScopedSeparators seps(c.decimal, c.thousand);
    EXPECT_EQ(parseStoredNumber(c.text, c.kind, kFallback), c.expected) << c.text;
}

constexpr auto Whole = StoredNumber::Whole;
constexpr auto Any = StoredNumber::Any;

// For Whole, a point or comma before exactly three digits is taken as grouping from another
// locale, so "19.200" reads 19200. For Any it stays a fraction where fractions are allowed. Two
// digits after the point give a fraction, and one or four digits under the de pair give the
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Locales, StoredNumberText,
    testing::Values(
        // "." decimal, "," thousands (en_US, C)
        StoredCase { "EnPlain", '.', ',', "19200", Whole, 19200 },
        StoredCase { "EnOwnGrouping", '.', ',', "19,200", Whole, 19200 },
        StoredCase { "EnGermanGroupingWhole", '.', ',', "19.200", Whole, 19200 },
        StoredCase { "EnGermanGroupingRepeated", '.', ',', "-1.234.567", Whole, -1234567 },
        StoredCase { "EnFractionWhereFractionsAre", '.', ',', "19.200", Any, 19.2 },
        StoredCase { "EnShortGroupIsAFraction", '.', ',', "19.20", Whole, 19.2 },
        StoredCase { "EnGroupedWithDecimals", '.', ',', "1,234.5", Any, 1234.5 },
        StoredCase { "EnCommaStillStripped", '.', ',', "1,5", Any, 15 },
        // "," decimal, "." thousands (de_DE)
        StoredCase { "DePlain", ',', '.', "19200", Whole, 19200 },
        StoredCase { "DeOwnGroupingWhole", ',', '.', "19.200", Whole, 19200 },
        StoredCase { "DeOwnGroupingAny", ',', '.', "9.600", Any, 9600 },
        StoredCase { "DeOwnGroupingWithDecimals", ',', '.', "-1.234.567,25", Any, -1234567.25 },
        StoredCase { "DeEnglishGroupingWhole", ',', '.', "19,200", Whole, 19200 },
        StoredCase { "DeFractionWhereFractionsAre", ',', '.', "19,200", Any, 19.2 },
        StoredCase { "DePlainDecimals", ',', '.', "1234,5", Any, 1234.5 },
        StoredCase { "DePointBeforeOneDigitIsNoGrouping", ',', '.', "12.5", Any, kFallback },
        StoredCase { "DePointBeforeFourDigitsIsNoGrouping", ',', '.', "1.2345", Whole, kFallback },
        StoredCase { "DeGroupOfFourIsNoGrouping", ',', '.', "1234.567", Any, kFallback },
        StoredCase { "DeGroupedFractionInAWholeNumber", ',', '.', "1.234,567", Whole, 1234.567 },
        // "," decimal, no-break space thousands (fi_FI)
        StoredCase { "FiPlain", ',', '\xA0', "19200", Whole, 19200 },
        StoredCase { "FiOwnGrouping", ',', '\xA0',
                     "19\xA0"
                     "200",
                     Whole, 19200 },
        StoredCase { "FiGermanGroupingWhole", ',', '\xA0', "19.200", Whole, 19200 },
        StoredCase { "FiEnglishGroupingWhole", ',', '\xA0', "19,200", Whole, 19200 },
        StoredCase { "FiDecimals", ',', '\xA0',
                     "1\xA0"
                     "234,5",
                     Any, 1234.5 },
        StoredCase { "FiForeignPointIsNoNumber", ',', '\xA0', "19.200", Any, kFallback },
        StoredCase { "Empty", ',', '.', "", Whole, kFallback },
        StoredCase { "Garbage", '.', ',', "1,2x", Whole, 12 }),
    [](const testing::TestParamInfo<StoredCase> &p) { return std::string(p.param.name); });

// Every writer's text reads back as the same number in every reader's locale.
TEST(Settings, StoredNumbersReadTheSameInEveryLocale)
{
    const std::pair<char, char> locales[] = { { '.', ',' }, { ',', '.' }, { ',', '\xA0' } };
    const struct
    {
        double value;
        int decimals;
    } values[] = { { 19200, 0 }, { 1234567, 0 }, { -300, 0 }, { 1234.5, 2 }, { 0.125, 3 } };
    for (const auto &[wd, wt] : locales) {
        for (const auto &v : values) {
            std::string text;
            {
                ScopedSeparators writer(wd, wt);
                // Checked just below: the stored text never contains the writer's thousand
                // separator.
                text = storedNumberText(v.value, v.decimals);
                EXPECT_EQ(text.find(wt), std::string::npos) << text << ": no grouping";
            }
            const StoredNumber kind = v.decimals == 0 ? Whole : Any;
            for (const auto &[rd, rt] : locales) {
                ScopedSeparators reader(rd, rt);
                SCOPED_TRACE(text + " read with '" + rd + "' '" + rt + "'");
                // Whole values must read the same everywhere, but a fraction only under the
                // writer's own decimal. For example 0.125 written "0,125" is not promised to read
                // under the point pair.
                if (v.decimals == 0 || rd == wd) {
                    EXPECT_EQ(parseStoredNumber(text, kind, kFallback), v.value);
                }
            }
        }
    }
}

TEST(Settings, WriteDoubleErrors)
{
    putFile("porvik.ini", "[S]\nV=1\n");
    porvik::IniFile file("porvik.ini");
    // Outside the 32-bit range nothing is written.
    EXPECT_THROW(writeNumber(file, "S", "V", 3e9), porvik::InvalidOperation);
    EXPECT_EQ(fileBytes("porvik.ini"), "[S]\nV=1\n");

    // The folder does not exist. The write fails with the path in the message and does not create
    // the folder.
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
    // "-" turns the file off: reads give the fallback, and writes fail with an empty path in the
    // message.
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
