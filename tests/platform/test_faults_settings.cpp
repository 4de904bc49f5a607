// The settings file under faults the format cases do not reach: a huge file, a folder that
// vanishes, a full file system, and a writer killed at random moments. Reads fall back to
// their defaults, a refused write raises "Unable to write to …", and the file on disk is only
// ever the old content or the new one.
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "support/files.h"
#include "support/small_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace porvik;

namespace fs = std::filesystem;
using namespace std::string_literals; // "..."s keeps embedded NULs
using Clock = std::chrono::steady_clock;
using porvik::test::fileBytes;
using porvik::test::putFile;
using porvik::test::SmallFileSystem;

namespace {

// The write must raise the settings-write error naming the file.
void expectWriteFails(const std::string &path, const std::string &value)
{
    try {
        porvik::IniFile(path).writeString("Com485-Params", "Baud", value);
        ADD_FAILURE() << "the write to " << path << " succeeded";
    } catch (const porvik::SettingsWriteError &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
}

std::string readBaud(const std::string &path)
{
    return porvik::IniFile(path).readString("Com485-Params", "Baud", "<default>");
}

// A settings file as a user's machine may hold it: a BOM, Windows line ends, a comment,
// garbage and NUL bytes around the section, another section and no final line end.
std::string settingsWithBaud(const std::string &baud)
{
    return "\xEF\xBB\xBF; edited by "
           "hand\r\n[Ports]\r\nCOM3=loop://\r\n[Com485-Params]\r\nPort=3\r\n"
           "Baud="
        + baud + "\r\nCBSetDTR=1\r\n\x00\x01\xFF junk\x00\r\n[Other]\r\nX=\x7F\x00"s;
}

} // namespace

TEST(SettingsFaults, AHundredMegabyteFileIsNeitherReadNorReplaced)
{
    // Sparse: the size is there without the disk space.
    putFile("porvik.ini", settingsWithBaud("9,600"));
    const auto size = std::uintmax_t(100) * 1024 * 1024;
    fs::resize_file("porvik.ini", size);
    const auto start = Clock::now();
    EXPECT_EQ(readBaud("porvik.ini"), "<default>");
    expectWriteFails("porvik.ini", "19,200");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the file was read through";
    EXPECT_EQ(fs::file_size("porvik.ini"), size);
    std::ifstream in("porvik.ini", std::ios::binary);
    std::string head(settingsWithBaud("9,600").size(), '\0');
    in.read(head.data(), std::streamsize(head.size()));
    EXPECT_EQ(head, settingsWithBaud("9,600"));
}

TEST(SettingsFaults, AFolderThatVanishesGivesDefaultsAndRefusesWrites)
{
    fs::create_directory("conf");
    porvik::IniFile("conf/porvik.ini").writeString("Com485-Params", "Baud", "9,600");
    ASSERT_EQ(readBaud("conf/porvik.ini"), "9,600");
    fs::remove_all("conf");
    EXPECT_EQ(readBaud("conf/porvik.ini"), "<default>");
    expectWriteFails("conf/porvik.ini", "19,200");
    EXPECT_FALSE(fs::exists("conf")) << "the folder must never be created";

    // The working directory itself removed under the program.
    const fs::path home = fs::current_path();
    fs::create_directory("cwd");
    fs::current_path("cwd");
    putFile("porvik.ini", settingsWithBaud("9,600"));
    fs::remove_all(home / "cwd");
    EXPECT_EQ(readBaud("./porvik.ini"), "<default>");
    expectWriteFails("./porvik.ini", "19,200");
    fs::current_path(home);
    EXPECT_FALSE(fs::exists("cwd"));
}

TEST(SettingsFaults, AFullFileSystemRefusesTheWriteAndKeepsTheOldFile)
{
    SmallFileSystem small("small");
    if (!small.mounted())
        GTEST_SKIP() << "no tmpfs may be mounted here (" << std::strerror(small.error())
                     << "); IniFile.FailedReplaceKeepsTheOldFile covers a write cut short";
    const std::string path = "small/porvik.ini";
    putFile(path, settingsWithBaud("9,600"));
    small.fill();

    // Even a value of the same length needs room for the new copy.
    expectWriteFails(path, "9,601");
    expectWriteFails(path, std::string(1000, '9'));
    EXPECT_EQ(fileBytes(path), settingsWithBaud("9,600"));
    EXPECT_EQ(readBaud(path), "9,600");
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator("small"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "filler", "porvik.ini" }))
        << "a temporary file was left behind";

    small.makeRoom();
    porvik::IniFile(path).writeString("Com485-Params", "Baud", "19,200");
    EXPECT_EQ(fileBytes(path), settingsWithBaud("19,200"));
}

TEST(SettingsFaults, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    const std::string oldContent = settingsWithBaud("9,600");
    const std::string newContent = settingsWithBaud("115,200");
    putFile("porvik.ini", oldContent);

    // The seed is printed, so a failure can be replayed.
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, 8000);

    int changes = 0;
    std::string before = oldContent;
    for (int round = 0; round < 150; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrites the key back and forth until killed; tells once the first write is done.
            ::close(ready[0]);
            porvik::IniFile file("porvik.ini");
            for (unsigned i = round;; ++i) {
                file.writeString("Com485-Params", "Baud", i % 2 ? "115,200" : "9,600");
                if (ready[1] >= 0) {
                    (void)!::write(ready[1], "r", 1);
                    ::close(ready[1]);
                    ready[1] = -1;
                }
            }
        }
        ::close(ready[1]);
        pollfd p { ready[0], POLLIN, 0 };
        char byte = 0;
        const bool started = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started)
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(started) << "the writer never finished a write";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";

        const std::string now = fileBytes("porvik.ini");
        ASSERT_TRUE(now == oldContent || now == newContent)
            << "round " << round << ": the file is a mix:\n"
            << now;
        changes += now != before;
        before = now;
    }
    EXPECT_GT(changes, 10) << "the kills did not land between different writes";

    // Killed writers leave their temporary copies behind; the next write clears them away.
    porvik::IniFile("porvik.ini").writeString("Com485-Params", "Baud", "9,600");
    for (const auto &entry : std::filesystem::directory_iterator("."))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}
