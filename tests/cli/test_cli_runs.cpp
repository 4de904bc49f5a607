// porvik-linktest as a CI job runs it: a child process on a pty whose far end echoes,
// corrupts, stays silent or is pulled out, judged by its exit status and the files it leaves.
#include "cli_child.h"
#include "schema_check.h"
#include "link/link_events.h"
#include "link/modbus_crc.h"
#include "support/files.h"
#include "support/pty_far_end.h"
#include "support/pty_pair.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using porvik::test::CliChild;
using porvik::test::fileBytes;
using porvik::test::jsonFile;
using porvik::test::PtyFarEnd;
using porvik::test::PtyPair;
using porvik::test::putFile;
using porvik::test::runCli;
using Answer = PtyFarEnd::Answer;

namespace {

constexpr std::size_t kFrame = 16; // the default payload, counting:16

PtyFarEnd::Answer echo(uint64_t, const std::string &heard)
{
    return Answer::with(heard);
}

int64_t figure(const QJsonObject &report, const char *name)
{
    return report["figures"].toObject()[name].toInteger(-1);
}

std::vector<std::string> baseArgs(const PtyPair &pty)
{
    return { "--device", pty.slavePath(), "--baud", "115200", "--echo" };
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Waits until the far end has heard n frames; false after 10 s.
bool heard(const PtyFarEnd &farEnd, uint64_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (farEnd.framesHeard() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return farEnd.framesHeard() >= n;
}

} // namespace

TEST(CliRun, AllFramesEchoedPassesEveryLimitAndExitsZero)
{
    PtyPair pty;
    PtyFarEnd farEnd(pty, kFrame, echo);
    const auto r
        = runCli(baseArgs(pty)
                 + std::vector<std::string> { "--frames", "40", "--max-fer", "0", "--max-rtt-p99",
                                              "1000", "--min-frames", "40", "--report", "run.txt",
                                              "--json", "run.json", "--junit", "run.xml" });
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(farEnd.framesHeard(), 40u);
    // The report went to its file, nothing to stdout.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(fileBytes("run.txt").find("Ended: count reached"), std::string::npos);
    EXPECT_NE(fileBytes("run.txt").find("Outcome: passed (exit status 0)"), std::string::npos);

    const QJsonObject report = jsonFile("run.json");
    EXPECT_EQ(figure(report, "framesSent"), 40);
    EXPECT_EQ(figure(report, "echoOk"), 40);
    EXPECT_EQ(figure(report, "failing"), 0);
    EXPECT_EQ(report["figures"].toObject()["roundTripUs"].toObject()["count"].toInteger(), 40);
    EXPECT_EQ(report["judgement"].toObject()["exitStatus"].toInt(-1), 0);
    EXPECT_EQ(report["judgement"].toObject()["checks"].toArray().size(), 3);

    const std::string junit = fileBytes("run.xml");
    EXPECT_NE(junit.find("failures=\"0\" errors=\"0\""), std::string::npos) << junit;
    EXPECT_EQ(junit.find("<failure"), std::string::npos) << junit;
}

// Requests with their CRC to a responder that answers after a few ms, leaves every 5th
// unanswered and breaks the CRC of every 7th: the report and the JSON count them exactly.
TEST(CliRun, RequestsCountAnswersMissingAnswersAndBadCrcs)
{
    PtyPair pty;
    PtyFarEnd farEnd(pty, kFrame, [](uint64_t n, const std::string &heard) {
        if (n % 5 == 0)
            return Answer::silence();
        std::string answer = porvik::withModbusCrc(heard.substr(0, 4));
        if (n % 7 == 0)
            answer[1] = char(answer[1] ^ 0x01);
        std::this_thread::sleep_for(3ms);
        return Answer::with(answer);
    });
    const auto r = runCli({ "--device", pty.slavePath(), "--baud", "115200", "--payload",
                            "counting:14", "--append-crc", "--requests", "100", "--frames", "35",
                            "--json", "run.json" });
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(farEnd.framesHeard(), 35u);
    // 7 without an answer (5, 10, …, 35), 4 with a bad CRC (7, 14, 21, 28; 35 went unanswered).
    EXPECT_NE(r.out.find("  Answered: 28\n  No answer: 7\n  Bad CRC: 4\n"), std::string::npos)
        << r.out;
    const QJsonObject report = jsonFile("run.json");
    EXPECT_EQ(porvik::test::schemaProblems(porvik::test::reportSchema(), report),
              std::vector<std::string> {});
    const QJsonObject responses = report["figures"].toObject()["responses"].toObject();
    EXPECT_EQ(responses["answered"].toInteger(), 28);
    EXPECT_EQ(responses["noAnswer"].toInteger(), 7);
    EXPECT_EQ(responses["badCrc"].toInteger(), 4);
    EXPECT_EQ(responses["responseTimeUs"].toObject()["count"].toInteger(), 28);
    EXPECT_EQ(figure(report, "failing"), 11);
    EXPECT_TRUE(report["run"].toObject()["appendCrc"].toBool());
    EXPECT_EQ(report["run"].toObject()["responseTimeoutMs"].toInteger(), 100);
}

// Every tenth frame comes back with one bit flipped: 10 of 100 frames fail, 10 % against a
// limit of 1 %. The JSON carries the exact counts and every failing frame, and conforms to
// the schema.
TEST(CliRun, CorruptingFarEndMissesMaxFerWithExactCounts)
{
    PtyPair pty;
    PtyFarEnd farEnd(pty, kFrame, [](uint64_t n, const std::string &heard) {
        std::string answer = heard;
        if (n % 10 == 0)
            answer[3] = char(answer[3] ^ 0x01);
        return Answer::with(answer);
    });
    const auto r
        = runCli(baseArgs(pty)
                 + std::vector<std::string> { "--frames", "100", "--max-fer", "1", "--json",
                                              "run.json", "--junit", "run.xml" });
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("frame error rate 10 % above --max-fer 1 %"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Echo mismatch: 10\n"), std::string::npos) << r.out;

    const QJsonObject report = jsonFile("run.json");
    EXPECT_EQ(porvik::test::schemaProblems(porvik::test::reportSchema(), report),
              std::vector<std::string> {});
    EXPECT_EQ(figure(report, "framesSent"), 100);
    EXPECT_EQ(figure(report, "echoOk"), 90);
    EXPECT_EQ(figure(report, "mismatches"), 10);
    EXPECT_EQ(figure(report, "timedOut"), 0);
    EXPECT_EQ(figure(report, "failing"), 10);
    EXPECT_EQ(figure(report, "bytesSent"), 1600);
    EXPECT_EQ(figure(report, "bytesInError"), 10);
    EXPECT_EQ(figure(report, "bitsInError"), 10);
    EXPECT_DOUBLE_EQ(report["figures"].toObject()["frameErrorRate"].toDouble(), 0.1);

    const QJsonArray frames = report["failingFrames"].toObject()["frames"].toArray();
    ASSERT_EQ(frames.size(), 10);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QJsonObject frame = frames[i].toObject();
        SCOPED_TRACE(i);
        EXPECT_EQ(frame["number"].toInteger(), 10 * (i + 1));
        EXPECT_EQ(frame["verdict"].toString(), "mismatch");
        EXPECT_EQ(frame["bitsInError"].toInteger(), 1);
        // Byte 3 of the counting pattern, which ran on across frames, with bit 0 flipped.
        const int sentByte = frame["sent"].toString().mid(9, 2).toInt(nullptr, 16);
        EXPECT_EQ(frame["echo"].toString().mid(9, 2).toInt(nullptr, 16), sentByte ^ 0x01);
    }
    const QJsonObject check = report["judgement"].toObject()["checks"].toArray()[0].toObject();
    EXPECT_EQ(check["name"].toString(), "max-fer");
    EXPECT_DOUBLE_EQ(check["actual"].toDouble(), 10.0);
    EXPECT_FALSE(check["passed"].toBool(true));

    const std::string junit = fileBytes("run.xml");
    EXPECT_NE(junit.find("failures=\"1\" errors=\"0\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("<failure type=\"threshold missed\""), std::string::npos) << junit;
}

// Nothing comes back: each frame times out, nothing is timed, and a round-trip limit cannot be
// shown to hold.
TEST(CliRun, SilentFarEndTimesOutEveryFrame)
{
    PtyPair pty;
    PtyFarEnd farEnd(pty, kFrame, [](uint64_t, const std::string &) { return Answer::silence(); });
    const auto r
        = runCli(baseArgs(pty)
                 + std::vector<std::string> { "--frames", "3", "--max-fer", "100", "--max-rtt-p99",
                                              "50", "--json", "run.json" });
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no round trip was timed"), std::string::npos) << r.err;

    const QJsonObject report = jsonFile("run.json");
    EXPECT_EQ(figure(report, "framesSent"), 3);
    EXPECT_EQ(figure(report, "timedOut"), 3);
    EXPECT_EQ(figure(report, "failing"), 3);
    const QJsonObject roundTrip = report["figures"].toObject()["roundTripUs"].toObject();
    EXPECT_EQ(roundTrip["count"].toInteger(-1), 0);
    EXPECT_TRUE(roundTrip["p99"].isNull());
    const QJsonArray checks = report["judgement"].toObject()["checks"].toArray();
    ASSERT_EQ(checks.size(), 2);
    EXPECT_TRUE(checks[0].toObject()["passed"].toBool()); // 100 % allowed
    EXPECT_TRUE(checks[1].toObject()["actual"].isNull());
    EXPECT_FALSE(checks[1].toObject()["passed"].toBool(true));
    for (const QJsonValue frame : report["failingFrames"].toObject()["frames"].toArray())
        EXPECT_EQ(frame.toObject()["verdict"].toString(), "timed_out");
}

// The adapter is pulled out during frame 5: the run ends there, exit status 3, and the report
// and JSON still say what happened.
TEST(CliRun, PulledDeviceExitsThreeWithItsReport)
{
    PtyPair pty;
    PtyFarEnd farEnd(pty, kFrame, [](uint64_t n, const std::string &heard) {
        return n == 5 ? Answer::pullOut() : Answer::with(heard);
    });
    const auto r = runCli(baseArgs(pty)
                          + std::vector<std::string> { "--frames", "100", "--report", "run.txt",
                                                       "--json", "run.json" });
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("device lost"), std::string::npos) << r.err;
    EXPECT_NE(fileBytes("run.txt").find("Ended: device lost"), std::string::npos);

    const QJsonObject report = jsonFile("run.json");
    EXPECT_EQ(report["run"].toObject()["stopReason"].toString(), "device_lost");
    EXPECT_EQ(figure(report, "framesSent"), 5);
    EXPECT_EQ(figure(report, "echoOk"), 4);
    const QJsonArray frames = report["failingFrames"].toObject()["frames"].toArray();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].toObject()["number"].toInteger(), 5);
    EXPECT_TRUE(frames[0].toObject()["deviceLost"].toBool());
}

TEST(CliRun, DeviceThatIsNotThereExitsThree)
{
    const auto r
        = runCli({ "--device", "/dev/porvik-no-such-device", "--echo", "--json", "run.json" });
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("/dev/porvik-no-such-device"), std::string::npos) << r.err;
    // No run, no report: nothing was measured.
    EXPECT_FALSE(std::filesystem::exists("run.json"));
}

// --port finds the device in the settings file's [Ports], named or the one the window reads
// (porvik.ini in the working folder).
TEST(CliRun, PortNumberLeadsThroughTheSettingsFile)
{
    PtyPair pty;
    PtyFarEnd farEnd(pty, kFrame, echo);
    // The port's line driver settings come along: a pty has neither the kernel's RS-485 mode
    // nor low latency, and the run goes on without them and says so.
    putFile("bench.ini",
            "[Ports]\nCOM7=" + pty.slavePath() + "\n[RS485-COM7]\nKernelMode=1\nLowLatency=1\n");
    putFile("porvik.ini", "[Ports]\nCOM7=" + pty.slavePath() + "\n");
    const std::vector<std::vector<std::string>> ways {
        { "--port", "7", "--settings", "bench.ini" },
        { "--port", "7" },
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.size() == 4 ? "--settings" : "porvik.ini");
        const auto r = runCli(
            way + std::vector<std::string> { "--echo", "--frames", "5", "--json", "run.json" });
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 0) << r.err;
        const QJsonObject settings = jsonFile("run.json")["settings"].toObject();
        EXPECT_EQ(settings["port"].toInt(), 7);
        EXPECT_EQ(settings["device"].toString().toStdString(), pty.slavePath());
        EXPECT_EQ(figure(jsonFile("run.json"), "echoOk"), 5);
        const bool lineDriver = way.size() == 4;
        EXPECT_EQ(r.err.find("porvik-linktest: COM7 " + std::string(porvik::kNoKernelRs485))
                      != std::string::npos,
                  lineDriver)
            << r.err;
        EXPECT_EQ(r.err.find("porvik-linktest: COM7 Low latency not set: ") != std::string::npos,
                  lineDriver)
            << r.err;
    }
}

// ------------------------------------------------------------------ Ctrl+C, SIGTERM and SIGHUP

struct StopCase
{
    const char *name;
    int signal;
    std::size_t frameLength; // 255: the echo wait lasts 5.6 s
    bool farEndEchoes;
    const char *interval; // ms between frames
    // The frame on the line when the signal came counts as sent, stopped before its echo.
    int64_t framesCounted;
    int64_t stoppedBeforeEcho;
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliStop : public testing::TestWithParam<StopCase>
{
};

// The signal comes while the run waits, for an echo that will not come or between frames; the
// program ends well within that wait, exit status 130, and still writes report and JSON.
TEST_P(CliStop, EndsTheWaitAtOnceAndStillReports)
{
    const StopCase &c = GetParam();
    PtyPair pty;
    PtyFarEnd farEnd(pty, c.frameLength, [&](uint64_t, const std::string &heard) {
        return c.farEndEchoes ? Answer::with(heard) : Answer::silence();
    });
    CliChild child(
        baseArgs(pty)
        + std::vector<std::string> { "--payload", "counting:" + std::to_string(c.frameLength),
                                     "--interval", c.interval, "--frames", "1000", "--report",
                                     "run.txt", "--json", "run.json", "--junit", "run.xml" });
    ASSERT_TRUE(heard(farEnd, 1)) << child.err();
    // Let the first frame's echo be read back before a signal between frames.
    std::this_thread::sleep_for(c.farEndEchoes ? 300ms : 50ms);
    ASSERT_TRUE(child.running()) << child.err();

    const auto signalled = std::chrono::steady_clock::now();
    child.signal(c.signal);
    ASSERT_TRUE(child.wait(10s));
    EXPECT_LT(porvik::test::msSince(signalled), 2000);
    EXPECT_EQ(child.exitStatus(), 130) << child.err();

    const std::string report = fileBytes("run.txt");
    EXPECT_NE(report.find("Ended: stopped by user"), std::string::npos) << report;
    const std::string by = c.signal == SIGINT ? "SIGINT" : c.signal == SIGHUP ? "SIGHUP" : "SIGTERM";
    EXPECT_NE(report.find("Why: interrupted by " + by), std::string::npos) << report;
    const QJsonObject json = jsonFile("run.json");
    EXPECT_EQ(json["run"].toObject()["stopReason"].toString(), "stopped_by_user");
    EXPECT_EQ(json["judgement"].toObject()["exitStatus"].toInt(), 130);
    EXPECT_EQ(figure(json, "framesSent"), c.framesCounted);
    EXPECT_EQ(figure(json, "stoppedBeforeEcho"), c.stoppedBeforeEcho);
    EXPECT_EQ(json["figures"].toObject()["frameErrorRate"].toDouble(), 0.0);
    EXPECT_EQ(report.find("Stopped before its echo (sent, not in the frame error rate): 1\n")
                  != std::string::npos,
              c.stoppedBeforeEcho == 1)
        << report;
    EXPECT_NE(fileBytes("run.xml").find("<error type=\"interrupted\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliStop,
    testing::Values(StopCase { "SigintDuringEchoWait", SIGINT, 255, false, "0", 1, 1 },
                    StopCase { "SigtermDuringEchoWait", SIGTERM, 255, false, "0", 1, 1 },
                    StopCase { "SighupDuringEchoWait", SIGHUP, 255, false, "0", 1, 1 },
                    StopCase { "SighupBetweenFrames", SIGHUP, 16, true, "20000", 1, 0 },
                    StopCase { "SigintBetweenFrames", SIGINT, 16, true, "20000", 1, 0 }),
    [](const testing::TestParamInfo<StopCase> &p) { return std::string(p.param.name); });

// ------------------------------------------------------------------ results that cannot be written

struct FullCase
{
    const char *name;
    std::vector<std::string> outputs; // one of them is /dev/full
    bool stdoutFull; // standard output is /dev/full
    const char *names; // what the complaint must name
    const char *kept; // a file written beside it, whole
};

void PrintTo(const FullCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliFullDisk : public testing::TestWithParam<FullCase>
{
};

// A run that passed but whose report, JSON or JUnit could not be written whole (a full disk,
// here /dev/full) exits 2, and the complaint gives the real reason, not an errno left over from
// an earlier call. What could be written still is.
TEST_P(CliFullDisk, ExitsTwoNamingTheOutputAndItsReason)
{
    const FullCase &c = GetParam();
    const auto r = runCli(std::vector<std::string> { "--device", "loop://", "--frames", "3", "--echo" }
                              + c.outputs,
                          std::chrono::seconds(30), c.stdoutFull ? "/dev/full" : "");
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string complaint = std::string(c.names) + " (" + std::strerror(ENOSPC) + ")";
    EXPECT_NE(r.err.find(complaint), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(std::strerror(ENOTTY)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("porvik-linktest: passed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; not all results were written (exit status 2)"), std::string::npos)
        << r.err;
    const std::string kept = fileBytes(c.kept);
    EXPECT_TRUE(kept.find("count reached") != std::string::npos
                || kept.find("count_reached") != std::string::npos)
        << c.kept << ":\n"
        << kept;
}

INSTANTIATE_TEST_SUITE_P(
    DevFull, CliFullDisk,
    testing::Values(FullCase { "StandardOutput", { "--json", "run.json" }, true,
                               "cannot write the report to standard output", "run.json" },
                    FullCase { "Report", { "--report", "/dev/full", "--json", "run.json" }, false,
                               "--report: cannot write \"/dev/full\"", "run.json" },
                    FullCase { "Json", { "--json", "/dev/full", "--report", "run.txt" }, false,
                               "--json: cannot write \"/dev/full\"", "run.txt" },
                    FullCase { "Junit", { "--junit", "/dev/full", "--report", "run.txt" }, false,
                               "--junit: cannot write \"/dev/full\"", "run.txt" }),
    [](const testing::TestParamInfo<FullCase> &p) { return std::string(p.param.name); });

TEST(CliHelp, ThatCannotBeWrittenIsNoSuccess)
{
    const auto r = runCli({ "--help" }, std::chrono::seconds(10), "/dev/full");
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
}
