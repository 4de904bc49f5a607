// The whole program under faults: settings files that are broken, unreachable or refuse
// writes, port numbers and baud rates no device takes, and a device that vanishes between
// polls or stops taking bytes. The program must start, say what went wrong in its boxes, keep
// polling, and work again once the fault is gone.
#include "app/main_window.h"
#include "app/session_recorder.h"
#include "log/session_log.h"
#include "link/device_names.h"
#include "support/link_fakes.h"
#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "platform/exe_path.h"
#include "platform/ini_file.h"
#include "platform/loopback_port.h"
#include "platform/locale.h"
#include "platform/serial_port.h"
#include "support/files.h"
#include "support/mapped_device.h"
#include "support/privileges.h"
#include "support/pty_pair.h"
#include "support/link_wait.h"
#include "support/scripted_dialogs.h"
#include "support/small_fs.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace porvik;

namespace fs = std::filesystem;
using porvik::test::AsNobody;
using porvik::test::fileBytes;
using porvik::test::MappedDevice;
using porvik::test::msSince;
using porvik::test::processCpuMs;
using porvik::test::PtyPair;
using porvik::test::putFile;
using porvik::test::RecordingLog;
using porvik::test::ScriptedDialogs;
using porvik::test::SmallFileSystem;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using namespace std::string_literals; // "..."s keeps embedded NULs

namespace {

// Upper slack for a late wake-up on a loaded two-core machine under the sanitizers.
constexpr long kSlackMs = 1000;

std::string bytes(const std::vector<uint8_t> &v)
{
    return { v.begin(), v.end() };
}

std::string exeDir()
{
    return fs::path(porvik::executablePath()).parent_path().string();
}

// The settings file beside the executable, where it lies when the working directory has none.
std::string exeSettings()
{
    return exeDir() + "/porvik.ini";
}

// Where it lies when the executable's folder can take no file either: the test main points
// XDG_CONFIG_HOME into the test's folder.
std::string userSettings()
{
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/porvik/porvik.ini";
}

// Makes the folder a copy of nobody's own, whose settings stay beside it, for the cases that
// run as nobody (root only: others run as themselves and own the folder already).
void giveToNobody(const std::string &folder)
{
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), porvik::test::AsNobody::kNobody,
                          porvik::test::AsNobody::kNobody),
                  0);
    }
}

// Leaves the user's settings folder no way to be made.
void blockUserFolder()
{
    putFile(std::getenv("XDG_CONFIG_HOME"), "not a folder");
}

porvik::OpenResult openLoopback(int)
{
    return porvik::openLoopbackPort();
}

// The program's own way to a port, except that it never reaches a real serial port of this
// machine: a number that would name one is a fault of the case, not a port to open.
porvik::OpenResult openMappedOnly(int portNumber)
{
    const std::string path = portDevicePath(portNumber);
    if (path.starts_with("/dev/ttyS") && fs::exists(path)) {
        ADD_FAILURE() << "port " << portNumber << " reached the real " << path;
        porvik::OpenResult refused;
        refused.status = { porvik::PortError::NotFound, ENOENT, path + ": not opened by tests" };
        return refused;
    }
    return openComPort(portNumber);
}

void clickBox(QCheckBox *box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, mark.center());
}

// As the user does: once the send before has finished, as the greyed button says.
void send(MainWindow &form, const std::string &text)
{
    if (form.linkWindow()) {
        EXPECT_TRUE(porvik::test::waitLinkIdle(*form.linkWindow()));
    }
    form.findChild<QLineEdit *>("EditSend")->setText(QString::fromLatin1(text));
    QTest::mouseClick(form.findChild<QPushButton *>("ButtonSend"), Qt::LeftButton);
}

bool panesShow(const MainWindow &form, const std::string &text)
{
    return QTest::qWaitFor([&] { return form.received().text() == text; }, 3000);
}

class FaultsApp : public testing::Test
{
protected:
    porvik::ScopedSeparators separators { '.', ',' };
    ScriptedDialogs boxes;
};

// ---------------------------------------------------------------- numbers typed into the file

struct NumberCase
{
    const char *name;
    const char *line; // in [Com485-Params]
    const char *warning; // the box of OpenPort; <pty> stands for the device's path
    const char *error; // the standard error box
    bool opened;
};

void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartUpNumbers : public FaultsApp, public testing::WithParamInterface<NumberCase>
{
};

TEST_P(StartUpNumbers, ShowTheirBoxAndTheProgramRunsOn)
{
    const NumberCase &c = GetParam();
    PtyPair device;
    putFile("porvik.ini",
            "[Ports]\nCOM3=" + device.slavePath() + "\n[Com485-Params]\n" + c.line + "\n");
    MainWindow form(openMappedOnly);
    form.show();

    Lines warnings, errors;
    if (*c.warning)
        warnings.push_back(std::regex_replace(c.warning, std::regex("<pty>"), device.slavePath()));
    if (*c.error)
        errors.push_back(c.error);
    EXPECT_EQ(boxes.warnings, warnings);
    EXPECT_EQ(boxes.errors, errors);
    ASSERT_NE(form.linkWindow(), nullptr);
    EXPECT_EQ(form.linkWindow()->isOpen(), c.opened);

    // The window goes on: a refused rate leaves the line at its old one, and bytes still pass.
    send(form, "Kissa");
    EXPECT_EQ(bytes(device.readMaster(5, c.opened ? 2000 : 100)), c.opened ? "Kissa" : "");
    device.writeMaster("ok");
    EXPECT_EQ(panesShow(form, c.opened ? "ok" : ""), true);
    EXPECT_EQ(boxes.warnings.size(), warnings.size());
    EXPECT_EQ(boxes.errors.size(), errors.size());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StartUpNumbers,
    testing::Values(
        NumberCase { "PortZero", "Port=0", "Error opening COM0: no device has this port number", "",
                     false },
        NumberCase { "Port100000", "Port=100000",
                     "Error opening COM100000: /dev/ttyS99999: not present; plug the adapter in or "
                     "pick another device in Options", "",
                     false },
        NumberCase { "Port99999999", "Port=99999999",
                     "Error opening COM99999999: /dev/ttyS99999998: not present; plug the adapter in "
                     "or pick another device in Options", "",
                     false },
        NumberCase { "BaudZero", "Baud=0", "Error setting COM3: <pty>: Baud rate 0 not supported",
                     "", true },
        NumberCase { "BaudNegative", "Baud=-9600",
                     "Error setting COM3: <pty>: Baud rate -9600 not supported", "", true },
        NumberCase { "Baud1E300", "Baud=1E300", "", "Invalid floating point operation.", false }),
    [](const testing::TestParamInfo<NumberCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- settings files at start-up

struct FileCase
{
    const char *name;
    std::function<void()> prepare;
    // With a link: what it shows and the file's bytes after start-up; without: the error box.
    bool linkBuilt;
    int port;
    int baud;
    bool setDtr;
    std::string after;
    std::function<std::string()> error;
    bool asNobody = false;
    std::string inUserFolder = {}; // the user's settings file after start-up; empty: none made
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kGarbage = "\x00\x01\xFF\xFE junk\x00 [S] \x7F"s;

const FileCase kFileCases[] = {
    { "TruncatedMidLine",
      [] { putFile("porvik.ini", "[Com485-Params]\r\nPort=5\r\nCBSetDTR=1\r\nBau"); },
      true,
      5,
      9600,
      true,
      "[Com485-Params]\r\nPort=5\r\nCBSetDTR=1\r\nBaud=9600\r\nBau",
      {} },
    { "TruncatedSectionLine",
      [] { putFile("porvik.ini", "[Ports]\nCOM9=loop://\n[Com485-Par"); },
      true,
      3,
      9600,
      false,
      "[Ports]\nCOM9=loop://\n[Com485-Par\n[Com485-Params]\nPort=3\nBaud=9600\n",
      {} },
    { "GarbageAndNulBytes",
      [] {
          putFile("porvik.ini",
                  kGarbage + "\n[Com485-Params]\nPort=\x00\x01\nBaud=\xFF\xFE\nCBSetDTR=\x00 1\n"s
                      + kGarbage);
      },
      true,
      3,
      9600,
      false,
      kGarbage + "\n[Com485-Params]\nPort=3\nBaud=9600\nCBSetDTR=\x00 1\n"s + kGarbage,
      {} },
    { "SymlinkToADevice",
      [] { fs::create_symlink("/dev/zero", "porvik.ini"); },
      false,
      0,
      0,
      false,
      {},
      [] {
          return "Unable to write to ./porvik.ini."s;
      } },
    // No file beside the executable and no right to make one there, as in /usr/bin: the
    // user's settings folder takes the file, made at the first write.
    { "FolderVanished",
      [] { fs::remove_all(exeDir()); },
      true,
      3,
      9600,
      false,
      {},
      {},
      false,
      "[Com485-Params]\nPort=3\nBaud=9600\n" },
    { "FolderReadOnly",
      [] { fs::permissions(exeDir(), fs::perms(0555)); },
      true,
      3,
      9600,
      false,
      {},
      {},
      true,
      "[Com485-Params]\nPort=3\nBaud=9600\n" },
    // A file that is there beside a copy of the user's own stays the one in use, though it
    // cannot be written: it holds the user's settings, and a second file elsewhere would hide
    // it.
    { "ReadOnlyFileBesideIsKept",
      [] {
          putFile(exeSettings(), "[Com485-Params]\nPort=3\nBaud=9600\n");
          fs::permissions(exeSettings(), fs::perms(0444));
          fs::permissions(exeDir(), fs::perms(0555));
          giveToNobody(exeDir());
      },
      false,
      0,
      0,
      false,
      {},
      [] { return "Unable to write to " + exeSettings() + "."; },
      true },
    { "NoPlaceAtAll",
      [] {
          fs::remove_all(exeDir());
          blockUserFolder();
      },
      false,
      0,
      0,
      false,
      {},
      [] { return "Unable to write to " + userSettings() + "."; } },
};

class StartUpFiles : public FaultsApp, public testing::WithParamInterface<FileCase>
{
};

TEST_P(StartUpFiles, TheProgramStartsWithDefaultsOrTellsWhyItCannotStore)
{
    const FileCase &c = GetParam();
    c.prepare();
    std::unique_ptr<MainWindow> form;
    {
        std::optional<AsNobody> nobody;
        if (c.asNobody) {
            nobody.emplace();
            ASSERT_TRUE(nobody->bound()) << "cannot drop root privileges here";
        }
        form = std::make_unique<MainWindow>(openLoopback);
    }
    form->show();

    if (c.linkBuilt) {
        ASSERT_NE(form->linkWindow(), nullptr);
        EXPECT_TRUE(boxes.errors.empty());
        EXPECT_EQ(form->linkWindow()->portParam()->value(), c.port);
        EXPECT_EQ(form->linkWindow()->baudParam()->value(), c.baud);
        EXPECT_EQ(form->linkWindow()->optionBox(SendOption::SetDTR)->isChecked(), c.setDtr);
        EXPECT_FALSE(form->linkWindow()->optionBox(SendOption::WaitSame)->isChecked());
        EXPECT_EQ(fileBytes("porvik.ini"), c.after);
        if (c.inUserFolder.empty())
            EXPECT_FALSE(fs::exists(userSettings()));
        else
            EXPECT_EQ(fileBytes(userSettings()), c.inUserFolder);
        send(*form, "Kissa");
        EXPECT_TRUE(panesShow(*form, "Kissa"));
    } else {
        EXPECT_EQ(form->linkWindow(), nullptr);
        EXPECT_EQ(boxes.errors, (Lines { c.error() }));
        send(*form, "Kissa");
        QTest::mouseClick(form->findChild<QPushButton *>("ButtonOptions"), Qt::LeftButton);
        QTest::qWait(30);
        EXPECT_EQ(boxes.errors.size(), 1u);
    }
    EXPECT_TRUE(boxes.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, StartUpFiles, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- a refused write while running

struct WriteFault
{
    const char *name;
    // Brings the fault about; returns false when this machine cannot.
    std::function<bool(std::unique_ptr<SmallFileSystem> &)> strike;
    bool fileStays; // the old file is still there, unchanged
    bool asNobody = false;
    // The file's folder went: the write turns to the user's settings folder, made unusable.
    bool toUserFolder = false;
};

void PrintTo(const WriteFault &c, std::ostream *os)
{
    *os << c.name;
}

class RunningWriteFaults : public FaultsApp, public testing::WithParamInterface<WriteFault>
{
};

TEST_P(RunningWriteFaults, ATickedBoxTellsItCannotStoreAndTheProgramGoesOn)
{
    const WriteFault &c = GetParam();
    // The settings live beside the executable, on a small file system of their own.
    auto small = std::make_unique<SmallFileSystem>(exeDir());
    if (!small->mounted())
        small.reset();
    putFile(exeSettings(), "[Ports]\r\nCOM3=loop://\r\n");
    MainWindow form(openLoopback);
    form.show();
    ASSERT_NE(form.linkWindow(), nullptr);
    ASSERT_TRUE(boxes.errors.empty());
    const std::string before = fileBytes(exeSettings());
    ASSERT_NE(before.find("Baud=9600"), std::string::npos);

    QTest::mouseClick(form.findChild<QPushButton *>("ButtonOptions"), Qt::LeftButton);
    LinkWindow &options = *form.linkWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&options));
    if (!c.strike(small))
        GTEST_SKIP() << "this machine cannot bring the fault about";
    if (c.toUserFolder)
        blockUserFolder();
    {
        std::optional<AsNobody> nobody;
        if (c.asNobody) {
            nobody.emplace();
            ASSERT_TRUE(nobody->bound()) << "cannot drop root privileges here";
        }
        clickBox(options.optionBox(SendOption::SetDTR));
    }
    EXPECT_EQ(boxes.errors,
              (Lines { "Unable to write to " + (c.toUserFolder ? userSettings() : exeSettings())
                       + "." }));
    if (c.fileStays)
        EXPECT_EQ(fileBytes(exeSettings()), before);
    else
        EXPECT_FALSE(fs::exists(exeDir())) << "the folder must never be created";

    // The program goes on: the option is in force for this run, and bytes still pass.
    EXPECT_TRUE(options.optionBox(SendOption::SetDTR)->isChecked());
    QTest::mouseClick(options.okButton(), Qt::LeftButton);
    EXPECT_TRUE(form.linkWindow()->isOpen());
    send(form, "Kissa");
    EXPECT_TRUE(panesShow(form, "Kissa"));
    EXPECT_EQ(boxes.errors.size(), 1u);
    EXPECT_TRUE(boxes.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, RunningWriteFaults,
                         testing::Values(WriteFault { "FolderVanished",
                                                      [](std::unique_ptr<SmallFileSystem> &small) {
                                                          small.reset();
                                                          fs::remove_all(exeDir());
                                                          return true;
                                                      },
                                                      false, false, true },
                                         WriteFault { "FileSystemFull",
                                                      [](std::unique_ptr<SmallFileSystem> &small) {
                                                          if (!small)
                                                              return false;
                                                          small->fill();
                                                          return true;
                                                      },
                                                      true },
                                         WriteFault { "FileMadeReadOnly",
                                                      [](std::unique_ptr<SmallFileSystem> &) {
                                                          fs::permissions(exeSettings(),
                                                                          fs::perms(0444));
                                                          // A copy of nobody's own, who
                                                          // clicks.
                                                          giveToNobody(exeDir());
                                                          return true;
                                                      },
                                                      true, true }),
                         [](const testing::TestParamInfo<WriteFault> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- the device at a mapped path

TEST_F(FaultsApp, DeviceGoneBetweenPollsCostsNothingAndOkReopensOnceItIsBack)
{
    MappedDevice device;
    putFile("porvik.ini", std::string("[Ports]\nCOM3=") + MappedDevice::kPath + "\n");
    MainWindow form(openMappedOnly);
    form.show();
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    device.pty().writeMaster("abc");
    ASSERT_TRUE(panesShow(form, "abc"));

    // A second of polls on the lost device: a busy loop would burn all of it.
    const long cpuBefore = processCpuMs();
    device.pty().closeMaster();
    QTest::qWait(1000);
    send(form, "Kissa");
    QTest::qWait(50);
    EXPECT_LT(processCpuMs() - cpuBefore, 500) << "the polls spun on the lost device";
    EXPECT_EQ(form.received().text(), "abc");
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(boxes.errors.empty());

    // Plugged in again at the same path: OK in the settings window brings the link back.
    device.plugIn();
    QTest::mouseClick(form.findChild<QPushButton *>("ButtonOptions"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.linkWindow()));
    QTest::mouseClick(form.linkWindow()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(form.linkWindow()->isOpen());
    EXPECT_TRUE(boxes.warnings.empty());
    device.pty().writeMaster("def");
    EXPECT_TRUE(panesShow(form, "abcdef"));
    send(form, "Kissa");
    EXPECT_EQ(bytes(device.pty().readMaster(5)), "Kissa");
}

TEST_F(FaultsApp, AnUnpluggedDeviceClosesTheLinkAndComesBackByItselfThroughThePoll)
{
    MappedDevice device;
    putFile("porvik.ini", std::string("[Ports]\nCOM3=") + MappedDevice::kPath + "\n");
    MainWindow form(openMappedOnly);
    form.show();
    LinkWindow *link = form.linkWindow();
    ASSERT_TRUE(link && link->isOpen());
    const auto logged = [&form](const std::string &start) {
        const SessionLog &log = form.sessionLog();
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log.at(i).text.starts_with(start))
                return true;
        return false;
    };

    // Pulled out: the next poll notices, closes the link and says so.
    device.pty().closeMaster();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.recorder().linkState().state == PortState::Lost; }, 1000));
    EXPECT_FALSE(link->isOpen());
    EXPECT_TRUE(logged("COM3 lost: ./ttyUSB0: "));

    // Plugged in again at the same path: the poll finds it within about a second and opens it
    // with the same settings, without a box.
    QTest::qWait(300);
    EXPECT_FALSE(link->isOpen());
    const auto start = Clock::now();
    device.plugIn();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.recorder().linkState().state == PortState::Open; }, 3000));
    EXPECT_LE(msSince(start), 1000 + kSlackMs);
    EXPECT_TRUE(link->isOpen());
    EXPECT_TRUE(logged("COM3 back: ./ttyUSB0"));
    EXPECT_TRUE(boxes.warnings.empty());

    device.pty().writeMaster("def");
    EXPECT_TRUE(panesShow(form, "def"));
    send(form, "Kissa");
    EXPECT_EQ(bytes(device.pty().readMaster(5)), "Kissa");
}

// Quitting while a send waits over five seconds for an echo that never comes: the send ends, the
// port is closed and the thread joined within a second, and the log's last word is the close.
TEST_F(FaultsApp, QuittingDuringASendEndsItWithinASecond)
{
    MappedDevice device;
    putFile("porvik.ini", std::string("[Ports]\nCOM3=") + MappedDevice::kPath
                              + "\n[Com485-Params]\nCBWaitSame=1\n[Log]\nFile=session.log\n");
    auto form = std::make_unique<MainWindow>(openMappedOnly);
    ASSERT_TRUE(form->linkWindow() && form->linkWindow()->isOpen());
    EXPECT_TRUE(form->linkWindow()->send(std::string(255, 'U')));
    ASSERT_EQ(device.pty().readMaster(255, 3000).size(), 255u);
    QTest::qWait(100);
    ASSERT_TRUE(form->linkWindow()->sending());

    const auto start = Clock::now();
    form.reset();
    EXPECT_LE(msSince(start), 1000);
    std::ifstream in("session.log");
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    EXPECT_NE(last.find("COM3 closed"), std::string::npos) << last;
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(FaultsApp, ADeviceThatStopsReadingEndsTheSendAtItsTimeOutWhileTheWindowAnswers)
{
    MappedDevice device;
    putFile("porvik.ini", std::string("[Ports]\nCOM3=") + MappedDevice::kPath + "\n");
    MainWindow form(openMappedOnly);
    form.show();
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    RecordingLog log;
    form.linkWindow()->linkThread().setErrorLog(&log);
    // The window's own beat: it must keep ticking while the send waits on the device.
    QTimer beat;
    int ticks = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(10);

    device.holdOutput(true);
    const std::string data(255, 'U');
    const long cpuBefore = processCpuMs();
    const auto start = Clock::now();
    EXPECT_TRUE(form.linkWindow()->send(data));
    EXPECT_LE(msSince(start), 50) << "the window waited for the line";
    EXPECT_FALSE(form.findChild<QPushButton *>("ButtonSend")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.linkWindow()->sending(); }, 10000));
    const long elapsed = msSince(start);
    EXPECT_LT(processCpuMs() - cpuBefore, 500) << "the write spun while the device held off";
    EXPECT_GE(elapsed, 20 * 255 + 500 - 50);
    EXPECT_LE(elapsed, 20 * 255 + 500 + kSlackMs);
    EXPECT_GE(ticks, elapsed / 10 / 2) << "the window stopped answering during the send";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form.findChild<QPushButton *>("ButtonSend")->isEnabled(); }, 1000));
    ASSERT_EQ(log.errors().size(), 1u);
    std::smatch written;
    const std::string report = log.errors()[0];
    ASSERT_TRUE(std::regex_match(report, written,
                                 std::regex("Com485-3:Tried to write 255, could write (\\d+):")))
        << report;

    // The bytes the report counts are exactly those that went.
    device.holdOutput(false);
    const std::size_t went = std::stoul(written[1]);
    EXPECT_EQ(device.pty().readMaster(256, 500).size(), went);
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(boxes.errors.empty());
}

} // namespace
