// The link's transfer logic against a recording fake port: the order of platform calls for
// each option set, the open/retry boxes, and every failure path.
#include "link/device_names.h"
#include "link/frame_split.h"
#include "link/hex_dump.h"
#include "link/serial_link.h"
#include "support/link_fakes.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace porvik;

using porvik::BoxAnswer;
using porvik::PortError;
using porvik::test::FakeSettings;
using porvik::test::PortScript;
using porvik::test::ReadScript;
using porvik::test::RecordingEvents;
using porvik::test::RecordingLog;
using porvik::test::RecordingPriority;
using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;

namespace {

// Each test gets a fresh fake port script, priority fake, settings, log and link. The link reaches
// the port only through the recording opener, so every platform call it makes lands in
// script->calls.
class SerialLinkTest : public testing::Test
{
protected:
    // With the log attached, every error and debug line the link reports ends up in log.lines,
    // where the tests read it.
    SerialLinkTest() { link.setErrorLog(&log); }

    // Opens the link and forgets what the open recorded.
    void open()
    {
        // A fatal assertion inside a helper returns only from the helper, so a test calling open()
        // goes on running even when the open fails.
        ASSERT_TRUE(link.openPort());
        // Clearing here leaves only the calls and lines of the step under test, so expectations
        // need not repeat the open's configure and timeout calls.
        script->calls.clear();
        log.lines.clear();
    }

    // Boxes the link shows are recorded in boxes.warnings and answered in turn from boxes.answers;
    // onWarning, when set, runs as each box appears.
    porvik::test::ScriptedDialogs boxes;
    // Shared by the priority fake and the opener, so priority calls and port calls are recorded in
    // one list, in the order they really happened.
    std::shared_ptr<PortScript> script = std::make_shared<PortScript>();
    // Members are built in declaration order, so script must stay above this line or the fake
    // would get an empty pointer.
    RecordingPriority priority { script };
    FakeSettings settings;
    RecordingLog log;
    // Declared last because it keeps references to settings and priority; moving it above them
    // would hand it objects not yet constructed.
    SerialLink link { settings, porvik::test::recordingOpener(script), &priority };
};

// ---- hex dump ----

TEST(HexDump, ByteToHexIsTwoUpperCaseDigits)
{
    // Digits are upper case: 171 is 0xAB, so "AB".
    EXPECT_EQ(byteToHex(0), "00");
    EXPECT_EQ(byteToHex(13), "0D");
    EXPECT_EQ(byteToHex(171), "AB");
    EXPECT_EQ(byteToHex(255), "FF");
    // Every value from 0 to 255 must come back from base-16 parsing unchanged, so no byte may lose
    // its leading zero.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(std::stoi(byteToHex(uint8_t(v)), nullptr, 16), v);
}

TEST(HexDump, EveryByteGetsTwoDigitsAndABlank)
{
    // Five bytes give fifteen characters, including a blank after the last byte.
    EXPECT_EQ(hexDump("Kissa"), "4B 69 73 73 61 ");
    EXPECT_EQ(hexDump(""), "");
    // The length constructor keeps the embedded NUL, which a plain literal would end the string
    // at.
    EXPECT_EQ(hexDump(std::string("\0\x80\xff", 3)), "00 80 FF ");
}

// ---- open, close, inCount ----

TEST_F(SerialLinkTest, OpenPortConfiguresAndSetsTheLineTimeouts)
{
    // Only the baud rate is set here; the port number stays at the fake settings' 3, hence
    // open(3).
    settings.baudRate = 19200;
    script->lineErrors = 0x10;
    EXPECT_TRUE(link.openPort());
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(
        script->calls,
        (Calls { "open(3)", "configure(19200)", "clearErrors", "setTimeouts(100,20,500,20,500)" }));
    // commErrors keeps the line errors the fake's clearErrors handed back during the open.
    EXPECT_EQ(link.commErrors(), 0x10u);
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(log.lines.empty());
}

// The first open must not leak: the old port is closed before the new attempt, and openPorts falls
// back to 0 even though that attempt fails.
TEST_F(SerialLinkTest, OpenPortOnAnOpenLinkClosesItFirstEvenWhenTheNewOpenFails)
{
    open();
    script->openFailures = -1;
    // Without shown errors no box is offered, so a single failed attempt ends openPort.
    link.setShowErrors(false);
    EXPECT_FALSE(link.openPort());
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(script->calls, (Calls { "close", "open(3)" }));
    EXPECT_EQ(script->openPorts, 0);
}

// Two failures, each followed by a Retry answer: attempt one fails, box, log line; attempt two
// fails, box, log line; attempt three succeeds. The box always comes before the log line of its
// own attempt.
TEST_F(SerialLinkTest, RetryRepeatsTheBoxAndEachFailedAttemptIsReportedAfterItsBox)
{
    script->openFailures = 2;
    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Retry };
    Lines events;
    boxes.onWarning = [&](const std::string &text) {
        events.push_back("box " + text);
    };
    log.onAdd = [&](int, const std::string &line) {
        events.push_back("log " + line);
    };

    EXPECT_TRUE(link.openPort());
    EXPECT_TRUE(link.isOpen());
    const std::string box = "box Error opening COM3: /dev/ttyS2: No such file or directory";
    const std::string diag = "log Com485-3:Can not open port 3";
    EXPECT_EQ(events, (Lines { box, diag, box, diag }));
    // opens counts only the successful open, so the two failed attempts leave it at 1.
    EXPECT_EQ(script->opens, 1);
}

TEST_F(SerialLinkTest, AbortEndsTheAttemptsClosedAndTheNumberIsReadAnewForEach)
{
    script->openFailures = -1;
    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Retry, BoxAnswer::Abort };
    boxes.onWarning = [&](const std::string &) {
        // Raising the number inside each box shows that every retry reads the port number from the
        // settings again: 3, then 4, then 5.
        ++settings.portNumber;
    };

    EXPECT_FALSE(link.openPort());
    EXPECT_FALSE(link.isOpen());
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

// With showErrors false the link makes one attempt and writes one error line, but shows no box.
TEST_F(SerialLinkTest, WithoutShowErrorsOneAttemptNoBoxOneDiagnostic)
{
    script->openFailures = -1;
    link.setShowErrors(false);
    EXPECT_FALSE(link.openPort());
    EXPECT_EQ(script->calls, (Calls { "open(3)" }));
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_EQ(log.errors(), (Lines { "Com485-3:Can not open port 3" }));
}

// A configure failure makes openPort return false, yet the port stays open; the same single box
// appears whether or not errors are shown.
TEST_F(SerialLinkTest, RefusedBaudRateShowsOneBoxLeavesThePortOpenAndSendStillWrites)
{
    script->configureStatus = { PortError::Unsupported, 22, "/dev/ttyS2: baud rate 12345 refused" };
    settings.baudRate = 12345;
    // The loop runs the same open in both modes, since the refused rate is reported by a box in
    // each.
    for (const bool showErrors : { true, false }) {
        SCOPED_TRACE(showErrors);
        link.setShowErrors(showErrors);
        boxes.warnings.clear();
        log.lines.clear();
        script->calls.clear();
        boxes.answers = { BoxAnswer::Retry }; // Retry does not retry

        EXPECT_FALSE(link.openPort());
        EXPECT_TRUE(link.isOpen());
        EXPECT_EQ(boxes.warnings,
                  (Lines { "Error setting COM3: /dev/ttyS2: baud rate 12345 refused" }));
        EXPECT_TRUE(log.lines.empty());
        // configure is the last call, so clearErrors and setTimeouts are skipped once the rate is
        // refused.
        EXPECT_EQ(script->calls.back(), "configure(12345)");
    }
    script->calls.clear();
    EXPECT_TRUE(link.send("Kissa"));
    EXPECT_EQ(script->written, "Kissa");
}

// On a closed link each entry point returns at once: inCount gives 0, send false, and receive
// empties the target, here from "old" to "".
TEST_F(SerialLinkTest, AClosedLinkMakesNoPlatformCall)
{
    ShortString got = "old";
    EXPECT_EQ(link.inCount(), 0);
    link.purgePort();
    link.closePort();
    EXPECT_FALSE(link.send("Kissa"));
    link.receive(5, got);
    EXPECT_EQ(got, "");
    EXPECT_TRUE(script->calls.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(link.isOpen());
}

// inCount learns the count through clearErrors: one call per inCount, three in all below.
TEST_F(SerialLinkTest, InCountTellsTheWaitingBytesAndZeroWhenThePortCannotTell)
{
    open();
    script->input = "abc";
    EXPECT_EQ(link.inCount(), 3);
    // An ordinary failure yields 0 but keeps the link open and logs nothing.
    script->clearErrorsStatus = { PortError::Other, 22, "/dev/ttyUSB0: Invalid argument" };
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_TRUE(link.isOpen());
    EXPECT_TRUE(log.lines.empty());

    // A device that went away closes the link at once, and the watcher is told.
    RecordingEvents events;
    link.setEvents(&events);
    // DeviceLost is handled differently: the link closes the port at once, sets deviceLost and
    // tells the events watcher rather than the log.
    script->clearErrorsStatus = { PortError::DeviceLost, 5, "/dev/ttyUSB0: Input/output error" };
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_FALSE(link.isOpen());
    EXPECT_TRUE(link.deviceLost());
    EXPECT_EQ(script->calls, (Calls { "clearErrors", "clearErrors", "clearErrors", "close" }));
    EXPECT_EQ(events.events, (Lines { "lost COM3  /dev/ttyUSB0: Input/output error" }));
    EXPECT_TRUE(log.lines.empty());
    link.setEvents(nullptr);
}

// The destructor closes the port, which openPorts and the final "close" call both show.
TEST_F(SerialLinkTest, DestroyingAnOpenLinkClosesItsPort)
{
    {
        SerialLink other(settings, porvik::test::recordingOpener(script), &priority);
        ASSERT_TRUE(other.openPort());
        EXPECT_EQ(script->openPorts, 1);
    }
    EXPECT_EQ(script->openPorts, 0);
    EXPECT_EQ(script->calls.back(), "close");
}

// Both calls are inert: the response time stays 0 after being set to 500, and timedOut stays false
// before and after an open.
TEST_F(SerialLinkTest, ResponseTimeAndTimedOutStayInert)
{
    link.setResponseTime(500);
    EXPECT_EQ(link.responseTime(), 0);
    EXPECT_FALSE(link.timedOut());
    open();
    EXPECT_FALSE(link.timedOut());
}

// ---- send: order of the steps for each option set ----

struct SendCase
{
    // A failing case prints as its name, not as its bytes.
    friend void PrintTo(const SendCase &c, std::ostream *os) { *os << c.name; }
    // Used both as the generated test name and, through PrintTo, as the printed value.
    const char *name;
    // The options switched on in the settings for this case.
    std::set<SendOption> on;
    // The platform calls expected, in order.
    Calls calls;
};

class SendOrder : public SerialLinkTest, public testing::WithParamInterface<SendCase>
{
};

// With echo on, the fake loops the written bytes back, so WaitSame's read finds a matching echo
// and logs no error.
TEST_P(SendOrder, StepsRunInTheirOrder)
{
    open();
    script->echo = true;
    settings.on = GetParam().on;
    EXPECT_TRUE(link.send("Kissa"));
    EXPECT_EQ(script->calls, GetParam().calls);
    EXPECT_EQ(script->written, "Kissa");
    // Zero means each raise was undone by a restore before send returned.
    EXPECT_EQ(priority.raised, 0);
    EXPECT_TRUE(log.errors().empty());
    // The first line is the debug dump of the written bytes: "D", the port prefix, then two hex
    // digits and a blank per byte.
    EXPECT_EQ(log.lines.front(), "D Com485-3:Write: 4B 69 73 73 61 ");
}

using O = SendOption;
// Read "All" as the full order: DTR then RTS set, priority saved, purge, priority raised just
// before the write, then waitTxEmpty and the echo read, DTR and RTS cleared, priority restored
// last. ClearRTSWithoutSet shows that clearing RTS needs no matching set.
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

// An empty send still runs every step: write(0) and read(0) are made, and both dumps are logged
// empty.
TEST_F(SerialLinkTest, EmptySendWritesNothingButRunsTheSteps)
{
    open();
    settings.on = { O::SetRTS, O::WaitTXEmpty, O::WaitSame, O::ClearRTS };
    EXPECT_TRUE(link.send(""));
    EXPECT_EQ(script->written, "");
    EXPECT_EQ(script->calls,
              (Calls { "setRts(1)", "purge", "write(0)", "waitTxEmpty", "read(0)", "setRts(0)" }));
    EXPECT_EQ(log.lines, (Lines { "D Com485-3:Write: ", "D Com485-3:Read : " }));
}

// A stream in many Sends: no purge drops what the Send before left queued or what came in.
TEST_F(SerialLinkTest, WithoutThePurgeASendKeepsBothQueues)
{
    // Turning the purge off removes the "purge" call, and the waiting "far" survives the send;
    // turning it back on empties the input again.
    open();
    link.setPurgeBeforeSend(false);
    script->input = "far";
    settings.on = { O::SetPrio, O::WaitTXEmpty };
    EXPECT_TRUE(link.send("Kissa"));
    EXPECT_EQ(script->calls,
              (Calls { "priority.save", "priority.raise", "write(5)", "waitTxEmpty",
                       "priority.restore(7)" }));
    EXPECT_EQ(script->input, "far");

    script->calls.clear();
    settings.on = {};
    link.setPurgeBeforeSend(true);
    EXPECT_TRUE(link.send("Kissa"));
    EXPECT_EQ(script->calls, (Calls { "purge", "write(5)" }));
    EXPECT_EQ(script->input, "");
}

// The end of the transmission, for response times: reckoned from the write's start at the
// baud rate without "Wait TX Empty", the moment the wait ended with it.
TEST_F(SerialLinkTest, SendStampsTheEndOfItsTransmission)
{
    using namespace std::chrono_literals;
    open();
    // At 9600 baud one character takes about 1.04 ms, so ten take 10.4 ms.
    settings.baudRate = 9600; // ten characters: 10.4 ms
    EXPECT_TRUE(link.send("0123456789"));
    const SendOutcome plain = link.lastSend();
    EXPECT_FALSE(plain.transmittedMeasured);
    EXPECT_EQ(plain.transmitted, plain.transmittedReckoned);
    // Without WaitTXEmpty the end is only reckoned: at least ten character times after the write
    // started.
    EXPECT_GE(plain.transmitted - plain.started, 10 * characterTime(9600));
    // The reckoned end lies in the future because send returns straight after the write, while the
    // bytes are still going out.
    EXPECT_GT(plain.transmitted, SendOutcome::Clock::now()); // still on the line

    // A transmitter that empties 30 ms after the write.
    settings.on = { O::WaitTXEmpty };
    // The fake sleeps 30 ms inside waitTxEmpty, standing in for a slow transmitter.
    script->onCall = [](const std::string &call) {
        if (call == "waitTxEmpty")
            std::this_thread::sleep_for(30ms);
    };
    const auto before = SendOutcome::Clock::now();
    EXPECT_TRUE(link.send("0123456789"));
    const SendOutcome waited = link.lastSend();
    // With the wait on, the end is the moment the wait returned: 30 ms or more after the write,
    // past the reckoned 10.4 ms, and not later than now.
    EXPECT_TRUE(waited.transmittedMeasured);
    EXPECT_GE(waited.transmitted - before, 30ms);
    EXPECT_LT(waited.transmittedReckoned, waited.transmitted);
    EXPECT_LE(waited.transmitted, SendOutcome::Clock::now());
}

// A rate typed into the settings reaches the port only at the next open: until then the line
// runs at the open's rate, and a send is reckoned at that rate.
TEST_F(SerialLinkTest, SendIsReckonedAtTheRateThePortWasOpenedWith)
{
    // The port is opened at 9600, then the settings change to 115200 without a reopen.
    settings.baudRate = 9600;
    open();
    settings.baudRate = 115200;
    // lineBaud reports the rate the port was opened with, not the one in the settings.
    EXPECT_EQ(link.lineBaud(), 9600);
    EXPECT_TRUE(link.send(std::string(100, 'x')));
    const SendOutcome sent = link.lastSend();
    // 100 characters at 9600 baud take 104 ms; at 115200 they would take 8.7 ms.
    EXPECT_GE(sent.transmittedReckoned - sent.started, 100 * characterTime(9600));

    RecordingEvents events;
    link.setEvents(&events);
    // Reopening picks up the new rate, and the opened event names it.
    ASSERT_TRUE(link.openPort());
    link.setEvents(nullptr);
    EXPECT_EQ(link.lineBaud(), 115200);
    const std::string opened = "opened COM3 " + script->device + " 115200";
    EXPECT_NE(std::find(events.events.begin(), events.events.end(), opened), events.events.end());
}

// The purge before the write discards "old bytes", so inCount is 0 afterwards; the NUL byte is
// written unchanged.
TEST_F(SerialLinkTest, SendDiscardsBytesNobodyHasReadYet)
{
    open();
    script->input = "old bytes";
    EXPECT_TRUE(link.send(std::string("\0\x01", 2)));
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_EQ(script->written, std::string("\0\x01", 2));
}

// 300 bytes are cut to the 255 a short string holds, and only 255 go to write.
TEST_F(SerialLinkTest, SendTakesAtMostAShortStringOfBytes)
{
    open();
    EXPECT_TRUE(link.send(std::string(300, 'x')));
    EXPECT_EQ(script->written, std::string(255, 'x'));
    EXPECT_EQ(script->calls, (Calls { "purge", "write(255)" }));
}

// ---- send: failures ----

TEST_F(SerialLinkTest, NestedSendIsRefusedWhateverShowErrorsSays)
{
    open();
    link.setShowErrors(false);
    bool nestedResult = true;
    // The callback fires while the outer send logs its Write line, so the nested send starts while
    // the outer one is still running. The size check lets only that first line trigger it.
    log.onAdd = [&](int, const std::string &line) {
        if (line.find("Write:") != std::string::npos && log.lines.size() == 1)
            nestedResult = link.send("nested");
    };
    EXPECT_TRUE(link.send("Kissa"));
    // The nested send fails and its refusal is logged even with showErrors off; only the outer
    // bytes reach the port.
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(log.errors(), (Lines { "Com485-3:Already writing! -- operation aborted" }));
    EXPECT_EQ(script->written, "Kissa");

    // The guard is let go at the end of the outer send.
    log.onAdd = nullptr;
    // A later send succeeds, so the guard was released when the outer send ended.
    EXPECT_TRUE(link.send("again"));
}

// Each case writes fewer than the five bytes of "Kissa". A timeout (2 of 5) reports, clears errors
// and runs the remaining steps. A lost device (0 of 5) closes the port, skips the port steps, and
// still restores the priority.
TEST_F(SerialLinkTest, ShortWriteIsReportedAndTheRemainingStepsStillRun)
{
    struct Short
    {
        std::size_t limit;
        porvik::PortStatus status;
        Lines reports;
        Calls calls;
    };
    const Short cases[] = {
        { 2,
          { PortError::TimedOut, 110, "write timed out" },
          { "Com485-3:Tried to write 5, could write 2:" },
          { "priority.save", "purge", "priority.raise", "write(5)", "clearErrors", "waitTxEmpty",
            "setRts(0)", "priority.restore(7)" } },
        // A device that went away closes the link; the steps that need the port are skipped.
        { 0,
          { PortError::DeviceLost, 5, "/dev/ttyUSB0: Input/output error" },
          { "Com485-3:Tried to write 5, could write 0:" },
          { "priority.save", "purge", "priority.raise", "write(5)", "close",
            "priority.restore(7)" } },
    };
    for (const Short &c : cases) {
        SCOPED_TRACE(c.reports.back());
        // open() on an already open link closes it first, so each case starts on a freshly opened
        // port.
        open();
        link.setShowErrors(false);
        settings.on = { O::SetPrio, O::WaitTXEmpty, O::ClearRTS };
        script->calls.clear();
        log.lines.clear();
        script->written.clear();
        script->writeLimit = c.limit;
        script->writeStatus = c.status;
        // The line errors are set to 0x8, yet commErrors is expected to equal the write status's
        // system code, 110 or 5.
        script->lineErrors = 0x8;

        EXPECT_FALSE(link.send("Kissa"));
        // Only the first limit bytes reach the port: "Ki" in the first case, "" in the second.
        EXPECT_EQ(script->written, std::string("Kissa").substr(0, c.limit));
        EXPECT_EQ(log.errors(), c.reports);
        EXPECT_EQ(script->calls, c.calls);
        EXPECT_EQ(link.commErrors(), uint32_t(c.status.systemCode));
        EXPECT_EQ(priority.raised, 0);
    }
}

// The callback closes the port at the Write line, before the write. Nothing is written, send
// returns false, both the short write and the missing echo are reported, and the raised priority
// is still restored.
TEST_F(SerialLinkTest, PortClosedFromACallbackInsideSendEndsSafely)
{
    open();
    settings.on = { O::SetPrio, O::SetRTS, O::WaitTXEmpty, O::WaitSame, O::ClearRTS };
    log.onAdd = [&](int, const std::string &line) {
        if (line.find("Write:") != std::string::npos)
            link.closePort();
    };
    EXPECT_FALSE(link.send("Kissa"));
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(script->written, "");
    EXPECT_EQ(priority.raised, 0);
    EXPECT_EQ(log.errors(),
              (Lines { "Com485-3:Tried to write 5, could write 0:",
                       "Com485-3:Send waiting: 4B 69 73 73 61  got: " }));
}

// ---- receive ----

TEST_F(SerialLinkTest, ReceiveGivesWhatCameAndReportsEachRead)
{
    // Received bytes keep embedded NULs, and each read is logged as a debug dump.
    open();
    script->input = std::string("A\0B", 3);
    ShortString got = "stale";
    link.receive(3, got);
    EXPECT_EQ(got, std::string("A\0B", 3));
    EXPECT_EQ(log.lines, (Lines { "D Com485-3:Read : 41 00 42 " }));

    log.lines.clear();
    // A count of zero still makes read(0), logs an empty dump and empties the target.
    link.receive(0, got);
    EXPECT_EQ(got, "");
    EXPECT_EQ(log.lines, (Lines { "D Com485-3:Read : " }));
    EXPECT_EQ(script->calls, (Calls { "read(3)", "read(0)" }));
}

// The scripted read hands over "AB" and then reports a lost device. receive keeps those two bytes
// and closes the link. The "Wait 4 got 2" error line appears only with errors shown, and it comes
// before the debug Read line.
TEST_F(SerialLinkTest, ShortReadGivesTheBytesThatCameAndReportsThem)
{
    for (const bool showErrors : { true, false }) {
        SCOPED_TRACE(showErrors);
        open();
        link.setShowErrors(showErrors);
        log.lines.clear();
        // A device lost mid-read still hands over what came before, and nothing more.
        script->reads.push_back(
            ReadScript { "AB", { PortError::DeviceLost, 5, "/dev/ttyUSB0: Input/output error" } });
        ShortString got;
        link.receive(4, got);
        EXPECT_EQ(got, "AB");
        Lines expected { "D Com485-3:Read : 41 42 " };
        if (showErrors)
            expected.insert(expected.begin(), "E Com485-3:Wait 4 got 2:41 42 ");
        EXPECT_EQ(log.lines, expected);
        EXPECT_FALSE(link.isOpen());
    }
}

// 300 bytes wait. The first receive is capped at 255, which leaves 45.
TEST_F(SerialLinkTest, ReceiveLimitsTheCountToAShortString)
{
    open();
    std::string waiting;
    for (int i = 0; i < 300; ++i)
        waiting += char(i);
    script->input = waiting;

    ShortString got;
    link.receive(300, got);
    EXPECT_EQ(got, waiting.substr(0, 255));
    EXPECT_EQ(link.inCount(), 45);
    link.receive(link.inCount(), got);
    EXPECT_EQ(got, waiting.substr(255));
    // A negative count becomes read(0) and an empty result.
    link.receive(-7, got);
    EXPECT_EQ(got, "");
    EXPECT_EQ(script->calls,
              (Calls { "read(255)", "clearErrors", "clearErrors", "read(45)", "read(0)" }));
    EXPECT_TRUE(log.errors().empty());
}

// The nested receive, started from the outer receive's log line, makes no read of its own and
// empties its target from "stale" to "". An error line is logged only with showErrors on, and
// inUse is false once all receives end.
TEST_F(SerialLinkTest, NestedReceiveIsRefused)
{
    open();
    script->input = "xyz";
    for (const bool showErrors : { true, false }) {
        SCOPED_TRACE(showErrors);
        link.setShowErrors(showErrors);
        log.lines.clear();
        script->calls.clear();
        ShortString nested = "stale";
        log.onAdd = [&](int, const std::string &line) {
            if (line.find("Read :") != std::string::npos && nested == "stale")
                link.receive(1, nested);
        };
        ShortString got;
        link.receive(1, got);
        EXPECT_EQ(nested, "");
        EXPECT_EQ(script->calls, (Calls { "read(1)" }));
        if (showErrors)
            EXPECT_EQ(log.errors(), (Lines { "Com485-3:Port is in use -- operation aborted" }));
        else
            EXPECT_TRUE(log.errors().empty());
        log.onAdd = nullptr;
    }
    EXPECT_FALSE(link.inUse());
}

// ---- echo check ----

struct EchoCase
{
    // A failing case prints as its name, not as its bytes.
    friend void PrintTo(const EchoCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    std::string sent;
    std::vector<std::string> reads; // what each read of the port returns, in turn
    Calls calls; // the reads made
    Lines errors;
    // The verdict: whether it held, the echo as compared, the stray bytes dropped.
    bool ok;
    std::string compared;
    std::size_t stray;
};

class EchoCheck : public SerialLinkTest, public testing::WithParamInterface<EchoCase>
{
};

TEST_P(EchoCheck, AcceptsStrayLeadingBytesAndReportsAMismatch)
{
    open();
    porvik::test::RecordingEvents events;
    link.setEvents(&events);
    settings.on = { O::WaitSame };
    for (const std::string &r : GetParam().reads)
        script->reads.push_back(ReadScript { r, {} });
    // A mismatch does not change send's result.
    EXPECT_TRUE(link.send(GetParam().sent));
    Calls reads;
    for (const std::string &c : script->calls)
        if (c.starts_with("read"))
            reads.push_back(c);
    EXPECT_EQ(reads, GetParam().calls);
    EXPECT_EQ(log.errors(), GetParam().errors);
    EXPECT_TRUE(script->reads.empty());

    // The verdict comes from the events watcher; lastSend below carries the same figures.
    const EchoVerdict &verdict = events.lastVerdict;
    EXPECT_EQ(verdict.ok, GetParam().ok);
    EXPECT_EQ(verdict.sent, GetParam().sent);
    EXPECT_EQ(verdict.echo, GetParam().compared);
    EXPECT_EQ(verdict.strayBytes, GetParam().stray);
    // The send's facts say the same.
    const SendOutcome &outcome = link.lastSend();
    EXPECT_TRUE(outcome.echoChecked);
    EXPECT_EQ(outcome.echo, GetParam().compared);
    EXPECT_EQ(outcome.strayBytes, GetParam().stray);
    EXPECT_EQ(outcome.written, GetParam().sent.size());
    EXPECT_FALSE(outcome.deviceLost);
    link.setEvents(nullptr);
}

// Up to two stray leading bytes are dropped. In "OneStrayByte" the first read of 4 gives one stray
// byte then "ABC"; that lines up with the start of "ABCD", so one more byte is read and "D"
// completes the echo, stray 1. With three strays, "xyzA", no realignment is tried and the raw four
// bytes are compared, stray 0. "RealignedButCutShort" drops "xy", asks for 2 more and gets only
// "C", hence "Wait 2 got 1". A one-byte send is never realigned.
INSTANTIATE_TEST_SUITE_P(
    Echo, EchoCheck,
    testing::Values(EchoCase { "Exact", "ABCD", { "ABCD" }, { "read(4)" }, {}, true, "ABCD", 0 },
                    EchoCase { "OneStrayByte",
                               "ABCD",
                               { "\x55"
                                 "ABC",
                                 "D" },
                               { "read(4)", "read(1)" },
                               {},
                               true,
                               "ABCD",
                               1 },
                    EchoCase { "TwoStrayBytes",
                               "ABCD",
                               { "xyAB", "CD" },
                               { "read(4)", "read(2)" },
                               {},
                               true,
                               "ABCD",
                               2 },
                    EchoCase { "ThreeStrayBytesAreTooMany",
                               "ABCD",
                               { "xyzA" },
                               { "read(4)" },
                               { "Com485-3:Send waiting: 41 42 43 44  got: 78 79 7A 41 " },
                               false,
                               "xyzA",
                               0 },
                    EchoCase { "PartialEcho",
                               "ABCD",
                               { "AB" },
                               { "read(4)" },
                               { "Com485-3:Wait 4 got 2:41 42 ",
                                 "Com485-3:Send waiting: 41 42 43 44  got: 41 42 " },
                               false,
                               "AB",
                               0 },
                    EchoCase { "RealignedButStillWrong",
                               "ABCD",
                               { "xABC", "E" },
                               { "read(4)", "read(1)" },
                               { "Com485-3:Send waiting: 41 42 43 44  got: 41 42 43 45 " },
                               false,
                               "ABCE",
                               1 },
                    EchoCase { "RealignedButCutShort",
                               "ABCD",
                               { "xyAB", "C" },
                               { "read(4)", "read(2)" },
                               { "Com485-3:Wait 2 got 1:43 ",
                                 "Com485-3:Send waiting: 41 42 43 44  got: 41 42 43 " },
                               false,
                               "ABC",
                               2 },
                    EchoCase { "SingleByteIsNeverRealigned",
                               "A",
                               { "B" },
                               { "read(1)" },
                               { "Com485-3:Send waiting: 41  got: 42 " },
                               false,
                               "B",
                               0 }),
    [](const testing::TestParamInfo<EchoCase> &p) { return std::string(p.param.name); });

// A mismatched echo, "AX" for "AB", still lets send succeed, and with errors hidden nothing is
// logged.
TEST_F(SerialLinkTest, EchoMismatchIsSilentWithoutShowErrors)
{
    open();
    link.setShowErrors(false);
    settings.on = { O::WaitSame };
    script->reads.push_back(ReadScript { "AX", {} });
    EXPECT_TRUE(link.send("AB"));
    EXPECT_TRUE(log.errors().empty());
}

// ---- diagnostics ----

TEST_F(SerialLinkTest, ARefusedPriorityIsToldOnceAndSendingGoesOn)
{
    RecordingEvents events;
    link.setEvents(&events);
    open();
    settings.on = { O::SetPrio };
    EXPECT_TRUE(link.send("a"));

    priority.refuses = true;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(link.send("Kissa"));
    EXPECT_EQ(script->written, "aKissaKissaKissa");
    Lines refusals;
    for (const std::string &event : events.events)
        if (event.starts_with("priorityRefused "))
            refusals.push_back(event);
    EXPECT_EQ(refusals,
              (Lines { "priorityRefused this user may not take it (allow it with an rtprio limit "
                       "in /etc/security/limits.conf or CAP_SYS_NICE); sending at normal "
                       "priority" }));
    EXPECT_TRUE(log.errors().empty());
    link.setEvents(nullptr);
}

// ---- a device that goes away and comes back ----

class LostDevice : public SerialLinkTest
{
protected:
    // The injected clock returns now, so tests move time by hand. plugIn creates a file at the
    // device path, which a reconnect must find before it tries to open.
    void SetUp() override
    {
        link.setClock([this] { return now; });
        link.setEvents(&events);
        script->device = "ttyUSB0";
        plugIn();
        settings.baudRate = 19200;
        open();
    }
    void plugIn() { std::ofstream(script->device) << ""; }
    void pullOut() { std::filesystem::remove(script->device); }
    // Loses the device through inCount, then resets the status so later calls succeed. The calls
    // and events are cleared, so each test sees only what follows the loss.
    void lose()
    {
        script->clearErrorsStatus = { PortError::DeviceLost, 5, "ttyUSB0: Device disconnected" };
        EXPECT_EQ(link.inCount(), 0);
        script->clearErrorsStatus = {};
        ASSERT_FALSE(link.isOpen());
        ASSERT_TRUE(link.deviceLost());
        script->calls.clear();
        events.events.clear();
    }
    void TearDown() override { link.setEvents(nullptr); }

    RecordingEvents events;
    // Starts one hour past the clock's epoch; tests only move it forward.
    std::chrono::steady_clock::time_point now
        = std::chrono::steady_clock::time_point {} + std::chrono::hours(1);
};

// After the loss, 999 ms is too soon to look. At 1000 ms the link looks, but the device file is
// missing, so no open is made. Once the device is plugged in, nothing happens 999 ms after that
// look; at 1 ms more, open(3) fails once, and a second later it succeeds. The reopen uses the same
// port number and 19200 baud, sends "back" and shows no box.
TEST_F(LostDevice, IsLookedForAboutOnceASecondAndReopenedWithTheSameSettings)
{
    using namespace std::chrono_literals;
    lose();
    pullOut();
    now += 999ms;
    EXPECT_FALSE(link.reconnectIfBack());
    now += 1ms;
    EXPECT_FALSE(link.reconnectIfBack()); // looked: not there
    EXPECT_TRUE(script->calls.empty()) << "a missing device is not opened";

    plugIn();
    now += 999ms;
    EXPECT_FALSE(link.reconnectIfBack());
    EXPECT_TRUE(script->calls.empty());
    script->openFailures = 1; // present, but not yet ready to open
    now += 1ms;
    EXPECT_FALSE(link.reconnectIfBack());
    now += 1s;
    EXPECT_TRUE(link.reconnectIfBack());
    EXPECT_TRUE(link.isOpen());
    EXPECT_FALSE(link.deviceLost());
    EXPECT_EQ(script->calls,
              (Calls { "open(3)", "open(3)", "configure(19200)", "clearErrors",
                       "setTimeouts(100,20,500,20,500)" }));
    EXPECT_EQ(events.events, (Lines { "back COM3 ttyUSB0" }));
    EXPECT_TRUE(boxes.warnings.empty());

    now += 5s;
    // Once the link is open again, reconnectIfBack does nothing, however much time passes.
    EXPECT_FALSE(link.reconnectIfBack()) << "an open link is left alone";
}

// Closing by the user clears deviceLost and stops the looking. A failed user openPort, answered
// with Abort, ends the wait too: after it only its own open(3) is recorded, and no reconnect
// follows.
TEST_F(LostDevice, OpenOrCloseByTheUserEndsTheWait)
{
    using namespace std::chrono_literals;
    lose();
    link.closePort();
    EXPECT_FALSE(link.deviceLost());
    EXPECT_EQ(events.events, (Lines { "closed COM3" }));
    now += 5s;
    EXPECT_FALSE(link.reconnectIfBack());
    EXPECT_TRUE(script->calls.empty());

    open();
    lose();
    script->openFailures = 1;
    boxes.answers = { BoxAnswer::Abort };
    EXPECT_FALSE(link.openPort());
    now += 5s;
    EXPECT_FALSE(link.reconnectIfBack());
    EXPECT_EQ(script->calls, (Calls { "open(3)" }));
}

TEST_F(SerialLinkTest, DiagnosticsCarryThePortNumberAndGoOnlyWhereTheLogAccepts)
{
    settings.portNumber = 12;
    open();
    // Only communication errors are accepted, so the debug line "y" is dropped. The error carries
    // "E" and the prefix with port number 12.
    log.kinds = { ErrorLog::CommunicationError };
    link.reportError("x");
    link.reportDebug("y");
    EXPECT_EQ(log.lines, (Lines { "E Com485-12:x" }));
}

// ---- device names ----

TEST(DeviceNames, PortNumbersNameComPortsWithNothingInFront)
{
    EXPECT_EQ(comPortName(3), "COM3");
    EXPECT_EQ(comPortName(10), "COM10");
    EXPECT_EQ(comPortName(12), "COM12");
}

// An unmapped port number is the system's own port: ttyS(n-1), or COMn in the device namespace.
#ifdef _WIN32
const char *const kPort3 = "\\\\.\\COM3";
const char *const kPort12 = "\\\\.\\COM12";
#else
// Unmapped numbers count ttyS devices from zero, so port 3 is ttyS2 and port 12 is ttyS11.
const char *const kPort3 = "/dev/ttyS2";
const char *const kPort12 = "/dev/ttyS11";
#endif

TEST(DeviceNames, SettingsFileMapsAPortElseTheSystemsPort)
{
    EXPECT_EQ(portDevicePath(3), kPort3);
    EXPECT_EQ(portDevicePath(12), kPort12);
    EXPECT_EQ(portDevicePath(0), "");
    EXPECT_EQ(portDevicePath(-1), "");

    std::ofstream("porvik.ini") << "[Ports]\nCOM12=/dev/ttyUSB0\ncom10 = loop://\nCOM0=loop://\n"
                                   "COM4=\\\\.\\COM17\n";
    EXPECT_EQ(portDevicePath(12), "/dev/ttyUSB0");
    EXPECT_EQ(portDevicePath(10), "loop://");
    EXPECT_EQ(portDevicePath(0), "loop://");
    EXPECT_EQ(portDevicePath(4), "\\\\.\\COM17");
    EXPECT_EQ(portDevicePath(3), kPort3);
}

// A mapped path that is not present gives NotFound with a hint in the text. Port 0 with no mapping
// gives NotFound with its own text.
TEST(DeviceNames, OpenFailureNamesTheDeviceAndTheReason)
{
    std::ofstream("porvik.ini") << "[Ports]\nCOM3=./no-such-tty\n";
    const porvik::OpenResult missing = openComPort(3);
    EXPECT_FALSE(missing.port);
    EXPECT_EQ(missing.status.error, PortError::NotFound);
    EXPECT_EQ(missing.status.text,
              "./no-such-tty: not present; plug the adapter in or pick another device in Options");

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
    settings.portNumber = 10;
    SerialLink link(settings);
    EXPECT_TRUE(link.openPort());

    settings.portNumber = -1;
    EXPECT_FALSE(link.openPort());
    EXPECT_EQ(boxes.warnings, (Lines { "Error opening COM-1: no device has this port number" }));
}

} // namespace
