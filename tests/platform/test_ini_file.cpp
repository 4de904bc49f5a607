/*
 * Pins down how IniFile reads and rewrites a settings file. A table of cases gives a file's bytes,
 * then one read or one write, and checks either the value read or the exact bytes left. That fixes
 * both the parsing (trimmed, case-blind names, quotes, comments, line ends, a BOM, the 1023-byte
 * cut, stray bytes) and the writer's rule of touching only the one line it changes. The remaining
 * tests cover several further rules: each call rereads the file; writes that cannot be done or
 * would not read back throw SettingsWriteError naming the path; a 16 MiB limit applies; a replace
 * leaves no temporary file behind and keeps permission bits and symlinks. The last two tests run
 * as nobody, so that read-only files and folders refuse the write.
 */
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "support/files.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace porvik;

namespace fs = std::filesystem;
using porvik::test::AsNobody;
using porvik::test::fileBytes;
using porvik::test::putFile;

namespace {

using namespace std::string_literals; // "..."s keeps embedded NULs

// Sorted, because directory_iterator gives no set order and the tests compare against fixed lists;
// those lists include an entry named exe besides the test's own files.
std::vector<std::string> dirEntries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Raises unless the write fails with the settings-write error naming the path.
void expectWriteFails(porvik::IniFile &file, const std::string &section, const std::string &key,
                      const std::string &value)
{
    // Any other exception type is not caught here and fails the test itself. The message must be
    // exactly "Unable to write to " followed by the IniFile's file name.
    try {
        file.writeString(section, key, value);
        ADD_FAILURE() << "the write succeeded";
    } catch (const porvik::SettingsWriteError &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file.fileName());
    }
}

// One case: the file's bytes (none: no file), then a read of section/key (expecting the value,
// with "<default>" as default) or a write of value (expecting the file's bytes after).
struct IniCase
{
    const char *name;
    // std::nullopt means no file is written, unlike an empty string, which writes an empty file;
    // the MissingFile and EmptyFile cases differ only in that.
    std::optional<std::string> before;
    enum { Read, Write } op;
    std::string section;
    std::string key;
    std::string valueOrExpected; // Read: the value read; Write: the value written
    std::string after = {}; // Write: the file's bytes after
};

void PrintTo(const IniCase &c, std::ostream *os)
{
    *os << c.name;
}

// No case's file holds this value, so getting it back shows the key was not found;
// EmptyValueIsNotMissing expects "" instead.
const std::string kDefault = "<default>";
const std::string kBom = "\xEF\xBB\xBF";
// A single 0xA0 byte; the cases expect it to stay inside a value rather than be trimmed as white
// space.
const std::string kNbsp = "\xA0";

IniCase read(const char *name, std::optional<std::string> before, std::string section,
             std::string key, std::string expected)
{
    return { name,           std::move(before),  IniCase::Read, std::move(section),
             std::move(key), std::move(expected) };
}

IniCase write(const char *name, std::optional<std::string> before, std::string section,
              std::string key, std::string value, std::string after)
{
    return { name,           std::move(before), IniCase::Write,  std::move(section),
             std::move(key), std::move(value),  std::move(after) };
}

// The s suffix keeps the embedded NULs in the string. The bytes hold no equals sign and do not
// begin with a bracket, so the cases expect such a line to be neither key nor section, and expect
// a write to keep it byte for byte.
const std::string kGarbage = "\x00\x01\xFF\xFE junk\x00 [S] \x7F"s;

// Reading: names match trimmed and without case; one matching pair of outer quotes is removed, and
// a lone or mismatched quote is kept; the first = splits key from value; the first matching
// section and key win, so the later [s] holding K is never reached; values stop at 1023 bytes
// after quote removal, so 1030 quoted y's give 1023. Writing: an existing line is rewritten with
// its own key spelling; a new key goes after the section's last key line and before blanks,
// comments or garbage; a new section goes at the end; the file's first line end sets the style of
// added lines.
const IniCase kCases[] = {
    // Reading
    read("PlainKey", "[S]\nK=v\n", "S", "K", "v"),
    read("NamesIgnoreCase", "[Com485-Params]\nBaud=9600\n", "COM485-PARAMS", "baud", "9600"),
    read("NamesAndValueTrimmed", "  [ \tS  ]\t \n \t Set DTR \t=  v x \t\n", "S", "set dtr", "v x"),
    read("QueriedNamesTrimmed", "[S]\nK=v\n", " S\t", "\tK ", "v"),
    read("DoubleQuotesRemoved", "[S]\nK=\"  v  \"\n", "S", "K", "  v  "),
    read("SingleQuotesRemoved", "[S]\nK='v'\n", "S", "K", "v"),
    read("UnmatchedQuotesKept", "[S]\nK=\"v'\n", "S", "K", "\"v'"),
    read("LoneQuoteKept", "[S]\nK=\"\n", "S", "K", "\""),
    read("InnerQuotesKept", "[S]\nK=a\"b\"\n", "S", "K", "a\"b\""),
    read("SplitAtFirstEquals", "[S]\nK=a=b\n", "S", "K", "a=b"),
    read("EmptyValueIsNotMissing", "[S]\nK=\n", "S", "K", ""),
    read("CommentIsNoKey", "[S]\n;K=1\n  ; K=2\nK=3\n", "S", "K", "3"),
    read("CommentedKeyOnly", "[S]\n;K=1\n", "S", "K", kDefault),
    read("LineWithoutEqualsIgnored", "[S]\nno key here\nK=1\n", "S", "K", "1"),
    read("SectionLineWithTrailingText", "[S] ; note\nK=1\n", "S", "K", "1"),
    read("KeyBeforeFirstSectionUnreachable", "K=1\n[S]\n", "S", "K", kDefault),
    read("KeyOfOtherSection", "[T]\nK=1\n[S]\nL=2\n", "S", "K", kDefault),
    read("FirstDuplicateKeyWins", "[S]\nK=1\nk=2\n", "S", "K", "1"),
    read("FirstDuplicateSectionWins", "[S]\nA=1\n[T]\nK=0\n[s]\nK=2\n", "S", "K", kDefault),
    read("ValueCutAt1023Bytes", "[S]\nK=" + std::string(2000, 'x') + "\n", "S", "K",
         std::string(1023, 'x')),
    read("QuotedValueCutAfterQuotes", "[S]\nK=\"" + std::string(1030, 'y') + "\"\n", "S", "K",
         std::string(1023, 'y')),
    read("CrLf", "[S]\r\nK=1\r\nL=2\r\n", "S", "L", "2"),
    read("CrOnly", "[S]\rK=1\rL=2\r", "S", "L", "2"),
    read("MixedLineEnds", "[S]\rK=1\nL=2\r\nM=3", "S", "M", "3"),
    read("BomSkipped", kBom + "[S]\nK=1\n", "S", "K", "1"),
    read("WindowsFileWithNoBreakSpace",
         "[Com485-Params]\r\nPort=3\r\nBaud=9" + kNbsp + "600\r\nCBSetDTR=1\r\n", "Com485-Params",
         "Baud", "9" + kNbsp + "600"),
    read("TruncatedLastLine", "[S]\nK=1\nL=2", "S", "L", "2"),
    read("TruncatedSectionLine", "[S]\nK=1\n[T", "S", "K", "1"),
    read("GarbageAroundSection", kGarbage + "\n[S]\nK=1\n" + kGarbage + "\n[T]\nK=2", "S", "K",
         "1"),
    read("GarbageBeforeNextSection", kGarbage + "\n[S]\nK=1\n" + kGarbage + "\n[T]\nK=2", "T", "K",
         "2"),
    read("NulInsideValueKept", "[S]\nK=a\0b\n"s, "S", "K", "a\0b"s),
    read("MissingFile", std::nullopt, "S", "K", kDefault),
    read("EmptyFile", "", "S", "K", kDefault),

    // Writing
    write("NewFile", std::nullopt, "S", "K", "v", "[S]\nK=v\n"),
    write("EmptyFile", "", "S", "K", "v", "[S]\nK=v\n"),
    write("NamesTrimmedWhenWritten", std::nullopt, " S\t", "\tK ", "v", "[S]\nK=v\n"),
    write("ReplaceKeepsKeySpellingAndOtherBytes",
          "; head\n[Com485-Params]\n  BAUD = 9600 ; old\nPort=3\n", "com485-params", "Baud",
          "19,200", "; head\n[Com485-Params]\nBAUD=19,200\nPort=3\n"),
    write("ReplaceWithEmptyValue", "[S]\nK=1\n", "S", "K", "", "[S]\nK=\n"),
    write("NewKeyAfterLastKeyOfSection", "[S]\nA=1\nB=2\n\n; note\n[T]\nC=3\n", "S", "K", "v",
          "[S]\nA=1\nB=2\nK=v\n\n; note\n[T]\nC=3\n"),
    write("NewKeyInSectionWithoutKeys", "[S]\n\n[T]\n", "S", "K", "v", "[S]\nK=v\n\n[T]\n"),
    write("NewSectionAtEnd", "[T]\nC=3\n\n", "S", "K", "v", "[T]\nC=3\n\n[S]\nK=v\n"),
    write("KeyBeforeFirstSectionUntouched", "K=1\n", "S", "K", "2", "K=1\n[S]\nK=2\n"),
    write("FirstDuplicateKeyWins", "[S]\nK=1\nK=2\n", "S", "k", "3", "[S]\nK=3\nK=2\n"),
    write("FirstDuplicateSectionWins", "[S]\nA=1\n[T]\n[S]\nK=2\n", "s", "K", "3",
          "[S]\nA=1\nK=3\n[T]\n[S]\nK=2\n"),
    write("CrLfKeptForNewKey", "[S]\r\nA=1\r\n[T]\r\n", "S", "K", "v",
          "[S]\r\nA=1\r\nK=v\r\n[T]\r\n"),
    write("CrLfKeptForNewSection", "[T]\r\nC=3\r\n", "S", "K", "v", "[T]\r\nC=3\r\n[S]\r\nK=v\r\n"),
    write("CrOnlyKept", "[S]\rA=1\r", "S", "K", "v", "[S]\rA=1\rK=v\r"),
    write("FirstLineEndSetsTheStyle", "[T]\r\nA=1\nB=2\n", "S", "K", "v",
          "[T]\r\nA=1\nB=2\n[S]\r\nK=v\r\n"),
    write("WindowsFileWithNoBreakSpace", "[Com485-Params]\r\nBaud=9" + kNbsp + "600\r\nPort=3\r\n",
          "Com485-Params", "Baud", "19" + kNbsp + "200",
          "[Com485-Params]\r\nBaud=19" + kNbsp + "200\r\nPort=3\r\n"),
    write("TruncatedLastKeyGetsLineEnd", "[S]\r\nA=1", "S", "K", "v", "[S]\r\nA=1\r\nK=v\r\n"),
    write("TruncatedLastLineBeforeNewSection", "[T]\nC=3", "S", "K", "v", "[T]\nC=3\n[S]\nK=v\n"),
    write("TruncatedSectionLineGetsLineEnd", "[T]\nC=3\n[S]", "S", "K", "v",
          "[T]\nC=3\n[S]\nK=v\n"),
    write("ReplaceOnTruncatedLastLine", "[S]\nK=1", "S", "K", "2", "[S]\nK=2"),
    write("BomKept", kBom + "[S]\r\nK=1\r\n", "S", "K", "2", kBom + "[S]\r\nK=2\r\n"),
    write("BomOnly", kBom, "S", "K", "v", kBom + "[S]\nK=v\n"),
    write("GarbageAroundSectionKept", kGarbage + "\n[S]\nK=1\n" + kGarbage + "\n[T]\nX=1", "S", "K",
          "2", kGarbage + "\n[S]\nK=2\n" + kGarbage + "\n[T]\nX=1"),
    write("NewKeyAmidGarbage", kGarbage + "\n[S]\nK=1\n" + kGarbage + "\n[T]\nX=1", "S", "N", "3",
          kGarbage + "\n[S]\nK=1\nN=3\n" + kGarbage + "\n[T]\nX=1"),
    write("NewSectionAfterGarbage", "[T]\nX=1\n" + kGarbage, "S", "K", "v",
          "[T]\nX=1\n" + kGarbage + "\n[S]\nK=v\n"),
};

class IniFileCases : public testing::TestWithParam<IniCase>
{
};

} // namespace

TEST_P(IniFileCases, FileBeforeOperationResult)
{
    const IniCase &c = GetParam();
    if (c.before)
        putFile("test.ini", *c.before);
    porvik::IniFile file("test.ini");
    if (c.op == IniCase::Read) {
        EXPECT_EQ(file.readString(c.section, c.key, kDefault), c.valueOrExpected);
        // A read must leave the file's bytes as they were and must not create a missing file.
        if (c.before)
            EXPECT_EQ(fileBytes("test.ini"), *c.before) << "a read changed the file";
        else
            EXPECT_FALSE(fs::exists("test.ini")) << "a read created the file";
        return;
    }
    file.writeString(c.section, c.key, c.valueOrExpected);
    EXPECT_EQ(fileBytes("test.ini"), c.after);
    EXPECT_EQ(file.readString(c.section, c.key, kDefault), c.valueOrExpected);
    // Only exe and test.ini may be present afterwards, which shows the write's temporary file is
    // gone.
    EXPECT_EQ(dirEntries("."), (std::vector<std::string> { "exe", "test.ini" }))
        << "a temporary file was left behind";
}

// The Read_ or Write_ prefix keeps names unique: names such as EmptyFile and FirstDuplicateKeyWins
// appear in both halves of the table, and gtest needs distinct names.
INSTANTIATE_TEST_SUITE_P(Format, IniFileCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IniCase> &p) {
                             return std::string(p.param.op == IniCase::Read ? "Read_" : "Write_")
                                 + p.param.name;
                         });

// Nothing is cached between calls: the edit made by hand is read back, and the next write keeps it
// and only adds L.
TEST(IniFile, EveryCallSeesTheFileAsItIsNow)
{
    porvik::IniFile file("test.ini");
    file.writeString("S", "K", "1");
    EXPECT_EQ(file.readString("S", "K", ""), "1");
    putFile("test.ini", "[S]\nK=changed by hand\n");
    EXPECT_EQ(file.readString("S", "K", ""), "changed by hand");
    file.writeString("S", "L", "2");
    EXPECT_EQ(fileBytes("test.ini"), "[S]\nK=changed by hand\nL=2\n");
}

TEST(IniFile, FailsWhereTheFileCannotBeWritten)
{
    putFile("regular", "x");
    fs::create_directory("dir.ini");
    ::mkfifo("fifo.ini", 0644);
    // Five paths that cannot hold the file: a missing directory, a path under a regular file, a
    // directory, a FIFO and an empty path. For each, the read must return the default and the
    // write must throw.
    for (const char *path :
         { "no-such-dir/test.ini", "regular/test.ini", "dir.ini", "fifo.ini", "" }) {
        SCOPED_TRACE(path);
        porvik::IniFile file(path);
        EXPECT_EQ(file.readString("S", "K", "def"), "def");
        expectWriteFails(file, "S", "K", "v");
    }
    EXPECT_FALSE(fs::exists("no-such-dir")) << "the directory must never be created";
    // The failed writes must also leave regular's one byte and the empty dir.ini untouched.
    EXPECT_EQ(fileBytes("regular"), "x");
    EXPECT_TRUE(fs::is_empty("dir.ini"));
}

TEST(IniFile, RefusesEntriesThatWouldNotReadBack)
{
    const std::string before = "[S]\nK=1\n";
    putFile("test.ini", before);
    porvik::IniFile file("test.ini");
    // Each of these would change the file's structure if written. A CR or LF splits the line (CR
    // alone counts as a line end, as CrOnly shows), '=' in a key moves the split, and a leading
    // ';' or brackets would read back as a comment or a section header. Every write throws, and
    // the file stays as it was.
    expectWriteFails(file, "S", "K", "1\n[T]");
    expectWriteFails(file, "S", "K", "1\r2");
    expectWriteFails(file, "S\n", "K", "1");
    expectWriteFails(file, "S", "K\nX", "1");
    expectWriteFails(file, "S", "A=B", "1");
    expectWriteFails(file, "S", ";K", "1");
    expectWriteFails(file, "S", "[K]", "1");
    EXPECT_EQ(fileBytes("test.ini"), before);
}

TEST(IniFile, FilesOver16MiBAreNoSettingsFiles)
{
    // The limit is 16 MiB, 16777216 bytes. Padding with ';' after the first eight bytes turns the
    // extra bytes into one long comment line, so only the size decides. At the limit, "12345" in
    // place of "1" adds four bytes and fails, while an empty value drops one byte to 16777215 and
    // succeeds.
    const std::size_t limit = 16u * 1024u * 1024u;
    std::string big = "[S]\nK=1\n";
    big.resize(limit + 1, ';');
    putFile("big.ini", big);
    porvik::IniFile file("big.ini");
    EXPECT_EQ(file.readString("S", "K", "def"), "def");
    expectWriteFails(file, "S", "K", "2");
    EXPECT_EQ(fs::file_size("big.ini"), limit + 1);

    // At the limit the file is read; a write that would take it past the limit fails.
    big.resize(limit);
    putFile("big.ini", big);
    EXPECT_EQ(file.readString("S", "K", "def"), "1");
    expectWriteFails(file, "S", "K", "12345");
    EXPECT_EQ(fileBytes("big.ini"), big);
    file.writeString("S", "K", ""); // one byte shorter
    EXPECT_EQ(file.readString("S", "K", "def"), "");
}

TEST(IniFile, FailedReplaceKeepsTheOldFile)
{
    // A file-size limit makes the write of the temporary file fail half-way, root included.
    const std::string before = "[S]\nK=" + std::string(4096, 'o') + "\n";
    putFile("test.ini", before);
    // With the soft file-size limit at 8192 bytes, the 4103-byte file fits, but the new content of
    // over 10000 bytes cannot be written in full. SIGXFSZ is ignored, so the oversized write
    // returns an error instead of ending the process.
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    porvik::IniFile file("test.ini");
    std::string error; // checked after the limit is lifted, so that test output is not cut
    try {
        file.writeString("S", "K", std::string(10000, 'n'));
    } catch (const porvik::SettingsWriteError &e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(error, "Unable to write to test.ini");

    // Both the old bytes and the folder listing are checked: the failed write must neither touch
    // test.ini nor leave its partial temporary file.
    EXPECT_EQ(fileBytes("test.ini"), before);
    EXPECT_EQ(dirEntries("."), (std::vector<std::string> { "exe", "test.ini" }))
        << "the temporary file was left behind";
}

TEST(IniFile, ReplaceKeepsPermissionBits)
{
    putFile("test.ini", "[S]\nK=1\n");
    ::chmod("test.ini", 0640);
    porvik::IniFile file("test.ini");
    file.writeString("S", "K", "2");
    struct stat st
    {
    };
    ASSERT_EQ(::stat("test.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets what the umask allows, as any created file would.
    const mode_t oldMask = ::umask(027);
    porvik::IniFile fresh("fresh.ini");
    fresh.writeString("S", "K", "1");
    ::umask(oldMask);
    ASSERT_EQ(::stat("fresh.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniFile, SymlinkIsFollowedToItsTarget)
{
    fs::create_directory("real");
    putFile("real/target.ini", "[S]\nK=1\n");
    fs::create_symlink("real/target.ini", "link.ini");
    porvik::IniFile file("link.ini");
    EXPECT_EQ(file.readString("S", "K", ""), "1");
    file.writeString("S", "K", "2");
    // The write goes through the link: the target's bytes change, the link stays a link, and real
    // holds no leftover file.
    EXPECT_TRUE(fs::is_symlink("link.ini"));
    EXPECT_EQ(fileBytes("real/target.ini"), "[S]\nK=2\n");
    EXPECT_EQ(dirEntries("real"), std::vector<std::string> { "target.ini" });

    // A dangling link: the target is created where it points.
    fs::create_symlink("real/new.ini", "dangling.ini");
    porvik::IniFile dangling("dangling.ini");
    // This link points at a file that does not exist yet; the write must create real/new.ini and
    // leave the link in place.
    dangling.writeString("S", "K", "3");
    EXPECT_TRUE(fs::is_symlink("dangling.ini"));
    EXPECT_EQ(fileBytes("real/new.ini"), "[S]\nK=3\n");

    fs::create_symlink("loop-a.ini", "loop-b.ini");
    fs::create_symlink("loop-b.ini", "loop-a.ini");
    // Two links that name each other cannot be resolved, so the write must throw.
    porvik::IniFile loop("loop-a.ini");
    expectWriteFails(loop, "S", "K", "1");
}

namespace {

// The permission cases run as nobody from SetUp to TearDown.
class UnprivilegedTest : public testing::Test
{
protected:
    // The AsNobody guard lives in an optional so that SetUp creates it and TearDown ends it at
    // fixed points. When privileges cannot be dropped, the test is skipped rather than run with
    // root's rights, which would pass the permission checks.
    void SetUp() override
    {
        m_nobody.emplace();
        if (!m_nobody->bound())
            GTEST_SKIP() << "cannot drop root privileges here";
    }
    void TearDown() override { m_nobody.reset(); }
    std::optional<AsNobody> m_nobody;
};

} // namespace

TEST_F(UnprivilegedTest, ReadOnlyFileIsNotReplaced)
{
    const std::string before = "[S]\nK=1\n";
    putFile("test.ini", before);
    ::chmod("test.ini", 0444);
    porvik::IniFile file("test.ini");
    // Reading must still work while the file's write bits are off.
    EXPECT_EQ(file.readString("S", "K", ""), "1");
    // The folder is writable, so a rename would succeed; the file's own bit must refuse it.
    expectWriteFails(file, "S", "K", "2");
    EXPECT_EQ(fileBytes("test.ini"), before);
}

TEST_F(UnprivilegedTest, ReadOnlyFolderRefusesTheWrite)
{
    fs::create_directory("ro");
    putFile("ro/test.ini", "[S]\nK=1\n");
    ::chmod("ro/test.ini", 0666);
    ::chmod("ro", 0555);
    porvik::IniFile file("ro/test.ini");
    expectWriteFails(file, "S", "K", "2");
    porvik::IniFile fresh("ro/new.ini");
    expectWriteFails(fresh, "S", "K", "2");
    EXPECT_EQ(fileBytes("ro/test.ini"), "[S]\nK=1\n");
    EXPECT_EQ(dirEntries("ro"), std::vector<std::string> { "test.ini" });
}
