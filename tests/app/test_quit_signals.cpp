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

// The real program on a pty mapped as COM3, its session log in a file: SIGTERM ends it with
// exit status 0 and the port closed, where the default action would kill it mid-run.
TEST(QuitBySignal, TheRealProgramClosesItsPortAndExitsNormally)
{
    porvik::test::PtyPair device;
    porvik::test::putFile("porvik.ini",
                          "[Ports]\nCOM3=" + device.slavePath() + "\n[Log]\nFile=session.log\n");
    std::vector<char *> argv { const_cast<char *>(PORVIK_EXE), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "porvik.out", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(error, 0) << std::strerror(error);

    const auto opened = [] {
        return porvik::test::fileBytes("session.log").find("COM3 opened") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!opened() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const bool wasOpened = opened();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(wasOpened) << porvik::test::fileBytes("porvik.out");

    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    const std::string log = porvik::test::fileBytes("session.log");
    const std::size_t closed = log.rfind("COM3 closed");
    EXPECT_NE(closed, std::string::npos) << log;
    EXPECT_EQ(log.find('\n', closed), log.size() - 1) << "the closing is not the last entry:\n"
                                                      << log;
}
