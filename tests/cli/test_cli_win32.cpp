// porvik-linktest on Windows, in the process: the port a settings file leaves unmapped, and a
// console closed under a run, which must still leave its report, JSON and JUnit files.
#include "cli/cli_options.h"
#include "cli/linktest_cli.h"
#include "cli/stop_signal.h"
#include "cli/stop_signal_seam_win32.h"
#include "platform/win32_calls_seam.h"
#include "support/sim_comm_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace porvik;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(CliOnWindows, ASettingsFileWithoutThePortOpensTheSystemsComPort)
{
    test::SimComm sim(test::SimDriver::UsbSer);
    sim.present = false;
    useWin32Calls(&sim);
    std::ofstream("bench.ini") << "[Ports]\nCOM3=loop://\n";
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    const int status = cli::runLinkTestCli({ "--port", "9", "--settings", "bench.ini" }, out, err);
    useWin32Calls(nullptr);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, cli::kExitDevice);
    EXPECT_EQ(sim.openedPath, L"\\\\.\\COM9");
}

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Windows ends the process once the handler returns from a close: it must hold until the run
// has written its files, and not for ever.
TEST(CliOnWindows, AConsoleCloseIsHeldUntilTheStopSignalEnds)
{
    auto stop = std::make_unique<cli::StopSignal>();
    std::atomic<bool> returned { false };
    std::thread handler([&] {
        EXPECT_TRUE(cli::consoleStopHandler(CTRL_CLOSE_EVENT));
        returned = true;
    });
    ASSERT_TRUE(waitFor([&] { return stop->requested(); }, 5s));
    EXPECT_STREQ(stop->signalName(), "a console close");
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "returned while the run still had its files to write";
    stop.reset();
    EXPECT_TRUE(waitFor([&] { return returned.load(); }, 5s));
    handler.join();

    // Bounded: a run that never ends lets the close go after the given wait.
    cli::setCloseWait(50ms);
    stop = std::make_unique<cli::StopSignal>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(cli::consoleStopHandler(CTRL_CLOSE_EVENT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    cli::setCloseWait(4500ms);
}

TEST(CliOnWindows, CtrlCStopsTheRunAndASecondEndsTheProgram)
{
    cli::StopSignal stop;
    EXPECT_TRUE(cli::consoleStopHandler(CTRL_C_EVENT));
    EXPECT_TRUE(stop.requested());
    EXPECT_STREQ(stop.signalName(), "Ctrl+C");
    EXPECT_FALSE(cli::consoleStopHandler(CTRL_C_EVENT));
}

TEST(CliOnWindows, AConsoleClosedUnderARunStillLeavesItsFiles)
{
    test::SimComm sim(test::SimDriver::UsbSer);
    useWin32Calls(&sim);
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    std::atomic<int> status { -1 };
    std::thread run([&] {
        status = cli::runLinkTestCli({ "--device", "COM5", "--duration", "60", "--echo", "--report",
                                       "run.txt", "--json", "run.json", "--junit", "run.xml" },
                                     out, err);
    });
    // The run has started once it has sent.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(sim.lock());
            return !sim.written.empty();
        },
        10s));
    EXPECT_TRUE(cli::consoleStopHandler(CTRL_CLOSE_EVENT));
    // What Windows would leave when it ends the process here.
    for (const char *file : { "run.txt", "run.json", "run.xml" })
        EXPECT_TRUE(fs::exists(file)) << file;
    run.join();
    useWin32Calls(nullptr);
    EXPECT_EQ(status, cli::kExitInterrupted);
    std::fclose(out);
    std::fclose(err);
}

} // namespace
