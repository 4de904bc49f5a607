// The system's requests to end the program (SIGTERM at a shutdown or a kill, SIGHUP at a
// logout, SIGINT from the terminal) end it as the close box does: on a simulated 8250 port of
// the kind that has the kernel's RS-485 mode, the mode and low latency that the port's line
// driver settings turned on read back off afterwards, as the driver had them before. Without
// the handling the signal would end the process with both left on for the next program. The
// real program shows the same from outside: it exits normally and its session log's last word
// is the port's closing.
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "link/link_window.h"
#include "platform/serial_port_posix.h"
#include "support/fake_proc.h"
#include "support/files.h"
#include "support/link_wait.h"
#include "support/pty_pair.h"
#include "support/scripted_dialogs.h"
#include "support/sim_uart.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

using namespace porvik;
using porvik::test::DriverKind;
using porvik::test::SimUart;
using namespace std::chrono_literals;

namespace {

constexpr const char *kDevice = "ttySim";

struct SignalCase
{
    int number;
    const char *name;
    friend void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }
};

class QuitBySignal : public testing::TestWithParam<SignalCase>
{
};

} // namespace

TEST_P(QuitBySignal, EndsTheRunAsACloseDoesAndTheDriverStateIsPutBack)
{
    const SignalCase &c = GetParam();
    porvik::test::ScriptedDialogs boxes;
    porvik::test::FakeProc proc;
    SimUart sim { DriverKind::Uart8250, kDevice };
    sim.setRs485Support(porvik::test::kEm485Support);
    porvik::test::putFile("porvik.ini",
                          "[Com485-Params]\nPort=3\nBaud=9600\n"
                          "[RS485-COM3]\nKernelMode=1\nLowLatency=1\n");
    const PortOpener opener = [&](int) {
        OpenResult result = openSerialPort(sim, kDevice, proc.root(), sim.sysRoot());
        result.device = kDevice;
        return result;
    };

    // As main() has it.
    QString heard;
    auto quit = std::make_unique<QuitSignals>([&](const QString &name) {
        heard = name;
        QCoreApplication::exit(0);
    });
    auto form = std::make_unique<MainWindow>(opener);
    form->show();
    ASSERT_NE(form->linkWindow(), nullptr);
    ASSERT_TRUE(porvik::test::waitLinkIdle(*form->linkWindow()));
    ASSERT_TRUE(form->linkWindow()->isOpen());
    ASSERT_TRUE(sim.rs485().enabled) << "the mode was never on: nothing to show";
    ASSERT_TRUE(sim.lowLatency());

    QTimer::singleShot(0, [&] { ::raise(c.number); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); }); // the request was lost
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(heard.toStdString(), c.name);
    form.reset();
    quit.reset();

    EXPECT_FALSE(sim.isOpen());
    EXPECT_FALSE(sim.rs485().enabled) << "the kernel's RS-485 mode stayed on";
    EXPECT_FALSE(sim.lowLatency()) << "low latency stayed on";
    EXPECT_TRUE(boxes.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitBySignal,
                         testing::Values(SignalCase { SIGTERM, "SIGTERM" },
                                         SignalCase { SIGHUP, "SIGHUP" },
                                         SignalCase { SIGINT, "SIGINT" }),
                         [](const testing::TestParamInfo<SignalCase> &p) {
                             return std::string(p.param.name);
                         });

namespace {

pid_t startPorvik()
{
    std::vector<char *> argv { const_cast<char *>(PORVIK_EXE), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "porvik.out", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return error == 0 ? pid : -1;
}

bool waitForLog(const std::string &text)
{
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (porvik::test::fileBytes("session.log").find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The exit status, or -1 after killing a program that was still running at the deadline: a
// test of how the program ends must not hang when it does not.
int endAfterSigterm(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

// The real program on a pty mapped as COM3, its session log in a file: SIGTERM ends it with
// exit status 0 and the port closed, where the default action would kill it mid-run.
TEST(QuitBySignal, TheRealProgramClosesItsPortAndExitsNormally)
{
    porvik::test::PtyPair device;
    porvik::test::putFile("porvik.ini",
                          "[Ports]\nCOM3=" + device.slavePath() + "\n[Log]\nFile=session.log\n");
    const pid_t pid = startPorvik();
    ASSERT_GT(pid, 0);
    const bool wasOpened = waitForLog("COM3 opened");
    const int status = endAfterSigterm(pid);
    ASSERT_TRUE(wasOpened) << porvik::test::fileBytes("porvik.out");

    EXPECT_EQ(status, 0) << "-1: still running; 1000 + n: ended by signal n";
    const std::string log = porvik::test::fileBytes("session.log");
    const std::size_t closed = log.rfind("COM3 closed");
    EXPECT_NE(closed, std::string::npos) << log;
    EXPECT_EQ(log.find('\n', closed), log.size() - 1) << "the closing is not the last entry:\n"
                                                      << log;
}

// The first start on a port that cannot be opened shows a box while the window is still being
// built. A SIGTERM then (a shutdown, a kill from a script) must still end the program; it used
// to close the box and leave the program running with no window.
TEST(QuitBySignal, ARequestWhileTheFirstOpensBoxIsUpEndsTheProgram)
{
    porvik::test::putFile("porvik.ini",
                          "[Ports]\nCOM3=/nonexistent/ttyNone\n[Log]\nFile=session.log\n");
    const pid_t pid = startPorvik();
    ASSERT_GT(pid, 0);
    // The box comes before the failure's log entry; it is up soon after the settings are read.
    const bool started = waitForLog("Settings file:");
    std::this_thread::sleep_for(500ms);
    const int status = endAfterSigterm(pid);
    ASSERT_TRUE(started) << porvik::test::fileBytes("porvik.out");
    const std::string log = porvik::test::fileBytes("session.log");
    std::size_t failures = 0;
    for (std::size_t at = log.find("COM3 could not be opened"); at != std::string::npos;
         at = log.find("COM3 could not be opened", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << "an unanswered box is no Retry";
    EXPECT_EQ(status, 0) << "-1: still running; 1000 + n: ended by signal n\n"
                         << log.substr(0, 2000);
}
