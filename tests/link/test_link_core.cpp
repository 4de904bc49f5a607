// The link's transfer logic against a recording fake port: the order of platform calls for
// each option set, the open/retry boxes, and every failure path.
#include "link/device_names.h"
#include "link/link_core.h"
#include "support/link_fakes.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace porvik;

using porvik::BoxAnswer;
using porvik::PortError;
using porvik::test::FakeSettings;
using porvik::test::PortScript;
using porvik::test::ReadScript;
using porvik::test::RecordingLog;
using porvik::test::RecordingPriority;
using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;

namespace {

// The link under test talks to a fake port through a shared PortScript, which scripts the results
// and records every platform call as a string. Priority changes and log lines are recorded too,
// and ScriptedDialogs answers the warning boxes.
class LinkCoreTest : public testing::Test
{
protected:
    // Points the link's error log at the recording log, so ReportError and ReportDebug output
    // lands in log.lines.
    LinkCoreTest() { link.FErrorLog = &log; }

    // Opens the link and forgets what the open recorded.
    void open()
    {
        // An ASSERT in a helper returns only from the helper, so a failed open lets the calling
        // test go on.
        ASSERT_TRUE(link.OpenPort());
        // Clearing here leaves later expectations with only the calls and lines the test's own
        // steps cause.
        script->calls.clear();
        log.lines.clear();
    }

    porvik::test::ScriptedDialogs boxes;
    std::shared_ptr<PortScript> script = std::make_shared<PortScript>();
    RecordingPriority priority { script };
    FakeSettings settings;
    RecordingLog log;
    // Declared last because members are built in declaration order, so settings, script and
    // priority exist before the link takes them.
    LinkCore link { settings, porvik::test::recordingOpener(script), &priority };
};

// ---- hex dump ----

TEST(HexDump, ByteToHexIsTwoUpperCaseDigits)
{
    EXPECT_EQ(ByteToHex(0), "00");
    EXPECT_EQ(ByteToHex(13), "0D");
    EXPECT_EQ(ByteToHex(171), "AB");
    EXPECT_EQ(ByteToHex(255), "FF");
    // Round-trips all 256 values through base-16 parsing, so each is zero-padded and distinct.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(std::stoi(ByteToHex(uint8_t(v)), nullptr, 16), v);
}

TEST(HexDump, EveryByteGetsTwoDigitsAndABlank)
{
    // Each byte is followed by a blank, so a non-empty dump ends in a space and an empty string
    // gives an empty dump.
    EXPECT_EQ(StrToHexDump("Kissa"), "4B 69 73 73 61 ");
    EXPECT_EQ(StrToHexDump(""), "");
    // The explicit length keeps the embedded NUL, which must be dumped like any other byte.
    EXPECT_EQ(StrToHexDump(std::string("\0\x80\xff", 3)), "00 80 FF ");
}

// ---- open, close, InCount ----

TEST_F(LinkCoreTest, OpenPortConfiguresAndSetsTheLineTimeouts)
{
    settings.baud = 19200;
    // The fake reports this value at clearErrors, and the open stores it in FCommErrors.
    script->lineErrors = 0x10;
    EXPECT_TRUE(link.OpenPort());
    EXPECT_TRUE(link.Opened());
    EXPECT_EQ(
        script->calls,
        (Calls { "open(3)", "configure(19200)", "clearErrors", "setTimeouts(100,20,500,20,500)" }));
    EXPECT_EQ(link.FCommErrors, 0x10u);
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(LinkCoreTest, OpenPortOnAnOpenLinkClosesItFirstEvenWhenTheNewOpenFails)
{
    open();
    // With -1 every open fails; with a positive count only that many opens fail, as the Retry test
    // shows.
    script->openFailures = -1;
    link.ShowErrors = false;
    EXPECT_FALSE(link.OpenPort());
    EXPECT_FALSE(link.Opened());
    // The already open port is closed before the new attempt, and openPorts shows nothing is left
    // open after the failure.
    EXPECT_EQ(script->calls, (Calls { "close", "open(3)" }));
    EXPECT_EQ(script->openPorts, 0);
}

TEST_F(LinkCoreTest, RetryRepeatsTheBoxAndEachFailedAttemptIsReportedAfterItsBox)
{
    // Two failures and two Retry answers: the third attempt succeeds, and opens ends at 1.
    script->openFailures = 2;
    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Retry };
    Lines events;
    boxes.onWarning = [&](const std::string &text) {
        events.push_back("box " + text);
    };
    log.onAdd = [&](int, const std::string &line) {
        events.push_back("log " + line);
    };

    EXPECT_TRUE(link.OpenPort());
    EXPECT_TRUE(link.Opened());
    const std::string box = "box Error opening COM3: /dev/ttyS2: No such file or directory";
    const std::string diag = "log Com485-3:Can not open port 3";
    // For each failed attempt the box comes before its diagnostic.
    EXPECT_EQ(events, (Lines { box, diag, box, diag }));
    EXPECT_EQ(script->opens, 1);
}

TEST_F(LinkCoreTest, AbortEndsTheAttemptsClosedAndTheNumberIsReadAnewForEach)
{
    script->openFailures = -1;
    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Retry, BoxAnswer::Abort };
    // Bumping the port while each box is shown proves each attempt reads settings.port again:
    // open(3), open(4), open(5).
    boxes.onWarning = [&](const std::string &) {
        ++settings.port;
    };

    EXPECT_FALSE(link.OpenPort());
    EXPECT_FALSE(link.Opened());
    EXPECT_EQ(script->calls, (Calls { "open(3)", "open(4)", "open(5)" }));
    EXPECT_EQ(boxes.warnings,
              (Lines { "Error opening COM3: /dev/ttyS2: No such file or directory",
                       "Error opening COM4: /dev/ttyS2: No such file or directory",
                       "Error opening COM5: /dev/ttyS2: No such file or directory" }));
    // The prefix carries the port number current at the report.
    EXPECT_EQ(log.errors(),
              (Lines { "Com485-4:Can not open port 3", "Com485-5:Can not open port 4",
                       "Com485-6:Can not open port 5" }));
}

// Without ShowErrors there is no box, so there is no Retry loop: one open call and one diagnostic.
TEST_F(LinkCoreTest, WithoutShowErrorsOneAttemptNoBoxOneDiagnostic)
{
    script->openFailures = -1;
    link.ShowErrors = false;
    EXPECT_FALSE(link.OpenPort());
    EXPECT_EQ(script->calls, (Calls { "open(3)" }));
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_EQ(log.errors(), (Lines { "Com485-3:Can not open port 3" }));
}

TEST_F(LinkCoreTest, RefusedBaudRateShowsOneBoxLeavesThePortOpenAndSendStillWrites)
{
    // A refused configure makes OpenPort return false but leaves the port open. One "Error
    // setting" box is shown whether or not ShowErrors is set, no log line is written, and
    // configure is the last call.
    script->configureStatus = { PortError::Unsupported, 22, "/dev/ttyS2: baud rate 12345 refused" };
    settings.baud = 12345;
    for (const bool showErrors : { true, false }) {
        SCOPED_TRACE(showErrors);
        link.ShowErrors = showErrors;
        boxes.warnings.clear();
        log.lines.clear();
        script->calls.clear();
        boxes.answers = { BoxAnswer::Retry }; // Retry does not retry

        EXPECT_FALSE(link.OpenPort());
        EXPECT_TRUE(link.Opened());
        EXPECT_EQ(boxes.warnings,
                  (Lines { "Error setting COM3: /dev/ttyS2: baud rate 12345 refused" }));
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(script->calls.back(), "configure(12345)");
    }
    script->calls.clear();
    // Send still works on the port left open by the failed configure.
    EXPECT_TRUE(link.Send("Kissa"));
    EXPECT_EQ(script->written, "Kissa");
}

TEST_F(LinkCoreTest, AClosedLinkMakesNoPlatformCall)
{
    // Non-empty beforehand, so the test shows that Receive empties the result even on a closed
    // link.
    ShortString got = "old";
    EXPECT_EQ(link.InCount(), 0);
    link.PurgePort();
    link.ClosePort();
    EXPECT_FALSE(link.Send("Kissa"));
    link.Receive(5, got);
    EXPECT_EQ(got, "");
    EXPECT_TRUE(script->calls.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(link.Opened());
}

// InCount asks the port through clearErrors. When that call fails it yields 0, not the bytes the
// script still holds.
TEST_F(LinkCoreTest, InCountTellsTheWaitingBytesAndZeroWhenThePortCannotTell)
{
    open();
    script->input = "abc";
    EXPECT_EQ(link.InCount(), 3);
    script->clearErrorsStatus = { PortError::DeviceLost, 5, "/dev/ttyUSB0: Input/output error" };
    EXPECT_EQ(link.InCount(), 0);
    EXPECT_EQ(script->calls, (Calls { "clearErrors", "clearErrors" }));
}

TEST_F(LinkCoreTest, DestroyingAnOpenLinkClosesItsPort)
{
    {
        LinkCore other(settings, porvik::test::recordingOpener(script), &priority);
        ASSERT_TRUE(other.OpenPort());
        EXPECT_EQ(script->openPorts, 1);
    }
    EXPECT_EQ(script->openPorts, 0);
    EXPECT_EQ(script->calls.back(), "close");
}

// SetResponseTime has no effect here: ResponseTime stays 0, and TimedOut stays false both before
// and after the open.
TEST_F(LinkCoreTest, ResponseTimeAndTimedOutStayInert)
{
    link.SetResponseTime(500);
    EXPECT_EQ(link.ResponseTime(), 0);
    EXPECT_FALSE(link.TimedOut());
    open();
    EXPECT_FALSE(link.TimedOut());
}

// ---- Send: order of the steps for each option set ----

struct SendCase
{
    const char *name;
    std::set<SendOption> on;
    Calls calls;
};

class SendOrder : public LinkCoreTest, public testing::WithParamInterface<SendCase>
{
};

TEST_P(SendOrder, StepsRunInTheirOrder)
{
    // The fake echoes what is written, so the WaitSame read gets the same bytes back and no
    // mismatch is reported.
    open();
    script->echo = true;
    settings.on = GetParam().on;
    EXPECT_TRUE(link.Send("Kissa"));
    EXPECT_EQ(script->calls, GetParam().calls);
    EXPECT_EQ(script->written, "Kissa");
    // Zero shows each raise was matched by a restore.
    EXPECT_EQ(priority.raised, 0);
    EXPECT_TRUE(log.errors().empty());
    // Each Send first logs a debug line with the hex dump of the bytes to write.
    EXPECT_EQ(log.lines.front(), "D Com485-3:Write: 4B 69 73 73 61 ");
}

using O = SendOption;
// DTR and RTS are set before the purge. Priority is saved before the purge and raised just before
// the write. After the write come waitTxEmpty, the echo read, clearing DTR and then RTS, and
// restoring the saved priority last. ClearRTS acts without SetRTS.
INSTANTIATE_TEST_SUITE_P(
    Options, SendOrder,
    testing::Values(
        SendCase { "None", {}, { "purge", "write(5)" } },
        SendCase { "SetDTR", { O::SetDTR }, { "setDtr(1)", "purge", "write(5)" } },
        SendCase { "ClearRTSWithoutSet", { O::ClearRTS }, { "purge", "write(5)", "setRts(0)" } },
        SendCase {
            "SetPrio",
            { O::SetPrio },
            { "priority.save", "purge", "priority.raise", "write(5)", "priority.restore(7)" } },
        SendCase { "WaitTXEmpty", { O::WaitTXEmpty }, { "purge", "write(5)", "waitTxEmpty" } },
        SendCase { "WaitSame", { O::WaitSame }, { "purge", "write(5)", "read(5)" } },
        SendCase { "RtsAroundWaitAndEcho",
                   { O::SetRTS, O::ClearRTS, O::WaitTXEmpty, O::WaitSame },
                   { "setRts(1)", "purge", "write(5)", "waitTxEmpty", "read(5)", "setRts(0)" } },
        SendCase { "All",
                   { O::SetDTR, O::SetRTS, O::WaitTXEmpty, O::SetPrio, O::WaitSame, O::ClearDTR,
                     O::ClearRTS },
                   { "setDtr(1)", "setRts(1)", "priority.save", "purge", "priority.raise",
                     "write(5)", "waitTxEmpty", "read(5)", "setDtr(0)", "setRts(0)",
                     "priority.restore(7)" } }),
    [](const testing::TestParamInfo<SendCase> &p) { return std::string(p.param.name); });

// An empty send still makes every step, including write(0) and read(0), and logs empty Write and
// Read dumps.
TEST_F(LinkCoreTest, EmptySendWritesNothingButRunsTheSteps)
{
    open();
    settings.on = { O::SetRTS, O::WaitTXEmpty, O::WaitSame, O::ClearRTS };
    EXPECT_TRUE(link.Send(""));
    EXPECT_EQ(script->written, "");
    EXPECT_EQ(script->calls,
              (Calls { "setRts(1)", "purge", "write(0)", "waitTxEmpty", "read(0)", "setRts(0)" }));
    EXPECT_EQ(log.lines, (Lines { "D Com485-3:Write: ", "D Com485-3:Read : " }));
}

// The purge before the write drops the waiting input, so InCount reads 0 afterwards.
TEST_F(LinkCoreTest, SendDiscardsBytesNobodyHasReadYet)
{
    open();
    script->input = "old bytes";
    EXPECT_TRUE(link.Send(std::string("\0\x01", 2)));
    EXPECT_EQ(link.InCount(), 0);
    EXPECT_EQ(script->written, std::string("\0\x01", 2));
}

TEST_F(LinkCoreTest, SendTakesAtMostAShortStringOfBytes)
{
    open();
    // 300 bytes are cut to 255, the most a ShortString holds, and only 255 are written.
    EXPECT_TRUE(link.Send(std::string(300, 'x')));
    EXPECT_EQ(script->written, std::string(255, 'x'));
    EXPECT_EQ(script->calls, (Calls { "purge", "write(255)" }));
}

// ---- Send: failures ----

TEST_F(LinkCoreTest, NestedSendIsRefusedWhateverShowErrorsSays)
{
    open();
    link.ShowErrors = false;
    bool nestedResult = true;
    // The nested Send starts from inside the outer Send's first Write line, while the outer write
    // is under way.
    log.onAdd = [&](int, const std::string &line) {
        if (line.find("Write:") != std::string::npos && log.lines.size() == 1)
            nestedResult = link.Send("nested");
    };
    EXPECT_TRUE(link.Send("Kissa"));
    EXPECT_FALSE(nestedResult);
    // Refused with a diagnostic even with ShowErrors off, and the outer send still writes its
    // bytes.
    EXPECT_EQ(log.errors(), (Lines { "Com485-3:Already writing! -- operation aborted" }));
    EXPECT_EQ(script->written, "Kissa");

    // The guard is let go at the end of the outer Send.
    log.onAdd = nullptr;
    EXPECT_TRUE(link.Send("again"));
}

TEST_F(LinkCoreTest, ShortWriteIsReportedAndTheRemainingStepsStillRun)
{
    struct Short
    {
        std::size_t limit;
        porvik::PortStatus status;
        const char *report;
    };
    // Each case sets how many bytes the fake accepts and the status it reports; the diagnostic
    // names the requested and the written counts.
    const Short cases[] = {
        { 2,
          { PortError::TimedOut, 110, "write timed out" },
          "Com485-3:Tried to write 5, could write 2:" },
        { 0,
          { PortError::DeviceLost, 5, "/dev/ttyUSB0: Input/output error" },
          "Com485-3:Tried to write 5, could write 0:" },
    };
    open();
    link.ShowErrors = false;
    settings.on = { O::SetPrio, O::WaitTXEmpty, O::ClearRTS };
    for (const Short &c : cases) {
        SCOPED_TRACE(c.report);
        script->calls.clear();
        log.lines.clear();
        script->written.clear();
        script->writeLimit = c.limit;
        script->writeStatus = c.status;
        script->lineErrors = 0x8;

        EXPECT_FALSE(link.Send("Kissa"));
        EXPECT_EQ(script->written, std::string("Kissa").substr(0, c.limit));
        EXPECT_EQ(log.errors(), (Lines { c.report }));
        // After a short write, clearErrors is called and the remaining steps still run, with
        // priority restored last.
        EXPECT_EQ(script->calls,
                  (Calls { "priority.save", "purge", "priority.raise", "write(5)", "clearErrors",
                           "waitTxEmpty", "setRts(0)", "priority.restore(7)" }));
        // FCommErrors takes the write status's system code (110, then 5), not the 0x8 the fake
        // returns for the line.
        EXPECT_EQ(link.FCommErrors, uint32_t(c.status.systemCode));
        EXPECT_EQ(priority.raised, 0);
    }
}

TEST_F(LinkCoreTest, PortClosedFromACallbackInsideSendEndsSafely)
{
    open();
    settings.on = { O::SetPrio, O::SetRTS, O::WaitTXEmpty, O::WaitSame, O::ClearRTS };
    // Closes the port from the Write log line, which is logged before the write, so nothing
    // reaches the fake.
    log.onAdd = [&](int, const std::string &line) {
        if (line.find("Write:") != std::string::npos)
            link.ClosePort();
    };
    EXPECT_FALSE(link.Send("Kissa"));
    EXPECT_FALSE(link.Opened());
    EXPECT_EQ(script->written, "");
    EXPECT_EQ(priority.raised, 0);
    // Both the zero-byte write and the empty echo are reported, priority still ends restored, and
    // Send returns false.
    EXPECT_EQ(log.errors(),
              (Lines { "Com485-3:Tried to write 5, could write 0:",
                       "Com485-3:Send waiting: 4B 69 73 73 61  got: " }));
}

// ---- Receive ----

TEST_F(LinkCoreTest, ReceiveGivesWhatCameAndReportsEachRead)
{
    open();
    script->input = std::string("A\0B", 3);
    ShortString got = "stale";
    // Receive replaces the earlier contents, keeps embedded NULs, and logs one debug dump per
    // read.
    link.Receive(3, got);
    EXPECT_EQ(got, std::string("A\0B", 3));
    EXPECT_EQ(log.lines, (Lines { "D Com485-3:Read : 41 00 42 " }));

    log.lines.clear();
    // A count of 0 still reads: read(0) is recorded and an empty dump is logged.
    link.Receive(0, got);
    EXPECT_EQ(got, "");
    EXPECT_EQ(log.lines, (Lines { "D Com485-3:Read : " }));
    EXPECT_EQ(script->calls, (Calls { "read(3)", "read(0)" }));
}

TEST_F(LinkCoreTest, ShortReadGivesTheBytesThatCameAndReportsThem)
{
    open();
    for (const bool showErrors : { true, false }) {
        SCOPED_TRACE(showErrors);
        link.ShowErrors = showErrors;
        log.lines.clear();
        // A device lost mid-read still hands over what came before, and nothing more.
        script->reads.push_back(
            ReadScript { "AB", { PortError::DeviceLost, 5, "/dev/ttyUSB0: Input/output error" } });
        ShortString got;
        link.Receive(4, got);
        EXPECT_EQ(got, "AB");
        Lines expected { "D Com485-3:Read : 41 42 " };
        if (showErrors)
            expected.insert(expected.begin(), "E Com485-3:Wait 4 got 2:41 42 ");
        EXPECT_EQ(log.lines, expected);
    }
}

TEST_F(LinkCoreTest, ReceiveLimitsTheCountToAShortString)
{
    open();
    std::string waiting;
    for (int i = 0; i < 300; ++i)
        waiting += char(i);
    script->input = waiting;

    ShortString got;
    // Counts are clamped to 255. Trace: 300 waiting, so read(255) leaves 45, InCount reports 45,
    // and the next read takes exactly those.
    link.Receive(300, got);
    EXPECT_EQ(got, waiting.substr(0, 255));
    EXPECT_EQ(link.InCount(), 45);
    link.Receive(link.InCount(), got);
    EXPECT_EQ(got, waiting.substr(255));
    // A negative count reads 0 bytes and yields an empty string.
    link.Receive(-7, got);
    EXPECT_EQ(got, "");
    // The two clearErrors calls come from the two InCount calls.
    EXPECT_EQ(script->calls,
              (Calls { "read(255)", "clearErrors", "clearErrors", "read(45)", "read(0)" }));
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(LinkCoreTest, NestedReceiveIsRefused)
{
    open();
    script->input = "xyz";
    for (const bool showErrors : { true, false }) {
        SCOPED_TRACE(showErrors);
        link.ShowErrors = showErrors;
        log.lines.clear();
        script->calls.clear();
        ShortString nested = "stale";
        // The nested Receive starts from the outer Receive's Read line; it must leave its result
        // empty and make no read of its own.
        log.onAdd = [&](int, const std::string &line) {
            if (line.find("Read :") != std::string::npos && nested == "stale")
                link.Receive(1, nested);
        };
        ShortString got;
        link.Receive(1, got);
        EXPECT_EQ(nested, "");
        EXPECT_EQ(script->calls, (Calls { "read(1)" }));
        // The refusal is logged only with ShowErrors on.
        if (showErrors)
            EXPECT_EQ(log.errors(), (Lines { "Com485-3:Port is in use -- operation aborted" }));
        else
            EXPECT_TRUE(log.errors().empty());
        log.onAdd = nullptr;
    }
    // The busy flag is cleared once the outer Receive returns.
    EXPECT_FALSE(link.InUse());
}

// ---- echo check ----

struct EchoCase
{
    const char *name;
    std::string sent;
    // Each entry is handed out by one read, in turn, whatever count that read asks for.
    std::vector<std::string> reads; // what each read of the port returns, in turn
    Calls calls; // the reads made
    Lines errors;
};

class EchoCheck : public LinkCoreTest, public testing::WithParamInterface<EchoCase>
{
};

// The echo read takes the sent length. If the sent bytes start after one or two stray bytes, one
// more read of that many bytes completes the echo: "xyAB" then read(2) "CD". Three stray bytes or
// a short read are reported without a second read.
TEST_P(EchoCheck, AcceptsStrayLeadingBytesAndReportsAMismatch)
{
    open();
    settings.on = { O::WaitSame };
    for (const std::string &r : GetParam().reads)
        script->reads.push_back(ReadScript { r, {} });
    // A mismatch does not change Send's result.
    EXPECT_TRUE(link.Send(GetParam().sent));
    Calls reads;
    for (const std::string &c : script->calls)
        if (c.starts_with("read"))
            reads.push_back(c);
    EXPECT_EQ(reads, GetParam().calls);
    EXPECT_EQ(log.errors(), GetParam().errors);
    // Every scripted read was used, so no case reads less than its script expects.
    EXPECT_TRUE(script->reads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Echo, EchoCheck,
    testing::Values(EchoCase { "Exact", "ABCD", { "ABCD" }, { "read(4)" }, {} },
                    EchoCase { "OneStrayByte",
                               "ABCD",
                               { "\x55"
                                 "ABC",
                                 "D" },
                               { "read(4)", "read(1)" },
                               {} },
                    EchoCase {
                        "TwoStrayBytes", "ABCD", { "xyAB", "CD" }, { "read(4)", "read(2)" }, {} },
                    EchoCase { "ThreeStrayBytesAreTooMany",
                               "ABCD",
                               { "xyzA" },
                               { "read(4)" },
                               { "Com485-3:Send waiting: 41 42 43 44  got: 78 79 7A 41 " } },
                    EchoCase { "PartialEcho",
                               "ABCD",
                               { "AB" },
                               { "read(4)" },
                               { "Com485-3:Wait 4 got 2:41 42 ",
                                 "Com485-3:Send waiting: 41 42 43 44  got: 41 42 " } },
                    EchoCase { "RealignedButStillWrong",
                               "ABCD",
                               { "xABC", "E" },
                               { "read(4)", "read(1)" },
                               { "Com485-3:Send waiting: 41 42 43 44  got: 41 42 43 45 " } },
                    EchoCase { "SingleByteIsNeverRealigned",
                               "A",
                               { "B" },
                               { "read(1)" },
                               { "Com485-3:Send waiting: 41  got: 42 " } }),
    [](const testing::TestParamInfo<EchoCase> &p) { return std::string(p.param.name); });

// A wrong echo is neither reported nor does it fail the send when ShowErrors is off.
TEST_F(LinkCoreTest, EchoMismatchIsSilentWithoutShowErrors)
{
    open();
    link.ShowErrors = false;
    settings.on = { O::WaitSame };
    script->reads.push_back(ReadScript { "AX", {} });
    EXPECT_TRUE(link.Send("AB"));
    EXPECT_TRUE(log.errors().empty());
}

// ---- diagnostics ----

TEST_F(LinkCoreTest, DiagnosticsCarryThePortNumberAndGoOnlyWhereTheLogAccepts)
{
    settings.port = 12;
    open();
    // The log then accepts only communication errors, so the debug line from ReportDebug is
    // dropped; the prefix carries port 12.
    log.kinds = { ErrorLog::CommunicationError };
    link.ReportError("x");
    link.ReportDebug("y");
    EXPECT_EQ(log.lines, (Lines { "E Com485-12:x" }));
}

// ---- device names ----

TEST(DeviceNames, PortNumbersNameComPortsWithNothingInFront)
{
    EXPECT_EQ(comPortName(3), "COM3");
    EXPECT_EQ(comPortName(10), "COM10");
    EXPECT_EQ(comPortName(12), "COM12");
}

TEST(DeviceNames, SettingsFileMapsAPortElseTtyS)
{
    // Without a mapping, port n names /dev/ttyS with n minus one; 0 and negative ports have no
    // default path.
    EXPECT_EQ(portDevicePath(3), "/dev/ttyS2");
    EXPECT_EQ(portDevicePath(12), "/dev/ttyS11");
    EXPECT_EQ(portDevicePath(0), "");
    EXPECT_EQ(portDevicePath(-1), "");

    // Keys in [Ports] match without regard to case, with blanks around "=" ignored. A mapping
    // works even for port 0, which has no default, and an unmapped port keeps its default.
    std::ofstream("porvik.ini") << "[Ports]\nCOM12=/dev/ttyUSB0\ncom10 = loop://\nCOM0=loop://\n";
    EXPECT_EQ(portDevicePath(12), "/dev/ttyUSB0");
    EXPECT_EQ(portDevicePath(10), "loop://");
    EXPECT_EQ(portDevicePath(0), "loop://");
    EXPECT_EQ(portDevicePath(3), "/dev/ttyS2");
}

TEST(DeviceNames, OpenFailureNamesTheDeviceAndTheReason)
{
    std::ofstream("porvik.ini") << "[Ports]\nCOM3=./no-such-tty\n";
    const porvik::OpenResult missing = openComPort(3);
    EXPECT_FALSE(missing.port);
    // The failure text is the device path followed by the system's reason.
    EXPECT_EQ(missing.status.text, "./no-such-tty: No such file or directory");

    const porvik::OpenResult none = openComPort(0);
    EXPECT_FALSE(none.port);
    EXPECT_EQ(none.status.error, PortError::NotFound);
    EXPECT_EQ(none.status.text, "no device has this port number");
}

TEST(DeviceNames, TheLinkOpensTheMappedDevice)
{
    porvik::test::ScriptedDialogs boxes;
    std::ofstream("porvik.ini") << "[Ports]\nCOM10=loop://\n";
    FakeSettings settings;
    settings.port = 10;
    LinkCore link(settings);
    EXPECT_TRUE(link.OpenPort());

    // A port with no device fails and shows one box whose name carries the negative number as it
    // stands.
    settings.port = -1;
    EXPECT_FALSE(link.OpenPort());
    EXPECT_EQ(boxes.warnings, (Lines { "Error opening COM-1: no device has this port number" }));
}

} // namespace
