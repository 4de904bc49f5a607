// What the link tells its watcher, and the facts of the last Send, against the recording port:
// the order of the events, the port they name, and every way a Send can end.
#include "link/serial_link.h"
#include "support/link_fakes.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace porvik;

using porvik::test::FakeSettings;
using porvik::test::PortScript;
using porvik::test::ReadScript;
using porvik::test::RecordingEvents;
using porvik::test::RecordingLog;
using porvik::test::RecordingPriority;
using Events = std::vector<std::string>;
using O = SendOption;

namespace {

class LinkEventsTest : public testing::Test
{
protected:
    LinkEventsTest()
    {
        script->device = "/dev/ttyUSB7";
        link.setErrorLog(&log);
        link.setEvents(&events);
    }

    porvik::test::ScriptedDialogs boxes;
    std::shared_ptr<PortScript> script = std::make_shared<PortScript>();
    RecordingPriority priority { script };
    FakeSettings settings;
    RecordingLog log;
    RecordingEvents events;
    SerialLink link { settings, porvik::test::recordingOpener(script), &priority };
};

TEST_F(LinkEventsTest, OpenSendReceiveAndCloseAreToldInTheirOrder)
{
    ASSERT_TRUE(link.openPort());
    settings.on = { O::SetRTS, O::WaitSame, O::ClearRTS };
    script->echo = true;
    EXPECT_TRUE(link.send("AB"));
    script->input = "xyz";
    ShortString got;
    link.receive(3, got);
    link.receive(3, got); // nothing came: nothing to tell
    // The number the port was opened as, not the one the settings hold by now.
    settings.portNumber = 4;
    link.closePort();
    link.closePort();

    EXPECT_EQ(events.events,
              (Events { "opened COM3 /dev/ttyUSB7 9600",
                        "sendStarted AB [Set RTS before, Wait send chars, "
                        "Clear RTS after]",
                        "echo ok AB stray 0", "sendFinished wrote 2 of 2", "received xyz",
                        "closed COM3" }));
}

TEST_F(LinkEventsTest, AFailedOpenIsToldAfterItsReportAndARefusedRateLeavesThePortOpen)
{
    script->openFailures = 1;
    boxes.answers = { BoxAnswer::Retry };
    // The event follows the link's report, so it is the newest word on the failure.
    std::size_t toldAtReport = 99;
    log.onAdd = [&](int, const std::string &) {
        toldAtReport = events.events.size();
    };
    ASSERT_TRUE(link.openPort());
    log.onAdd = nullptr;
    EXPECT_EQ(toldAtReport, 0u);
    EXPECT_EQ(events.events,
              (Events { "openFailed COM3 /dev/ttyS2: No such file or directory",
                        "opened COM3 /dev/ttyUSB7 9600" }));
    events.events.clear();

    script->configureStatus = { PortError::Unsupported, 22, "/dev/ttyUSB7: Invalid argument" };
    EXPECT_FALSE(link.openPort());
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(events.events,
              (Events { "closed COM3", "openFailed COM3 /dev/ttyUSB7: Invalid argument" }));
}

TEST_F(LinkEventsTest, AShortWriteAndALostDeviceAreInTheSendsFacts)
{
    ASSERT_TRUE(link.openPort());
    settings.on = { O::WaitSame };
    script->writeLimit = 2;
    script->writeStatus = { PortError::TimedOut, 110, "write timed out" };
    script->reads.push_back(ReadScript { "Ki", {} });
    EXPECT_FALSE(link.send("Kissa"));
    SendOutcome outcome = link.lastSend();
    EXPECT_EQ(outcome.requested, 5u);
    EXPECT_EQ(outcome.written, 2u);
    EXPECT_FALSE(outcome.complete());
    EXPECT_TRUE(outcome.echoChecked);
    EXPECT_EQ(outcome.echo, "Ki");
    EXPECT_FALSE(outcome.deviceLost);
    EXPECT_TRUE(events.lastVerdict.timedOut());

    // The device goes during the echo read: told once, however often the link meets it.
    script->writeLimit.reset();
    const porvik::PortStatus gone { PortError::DeviceLost, 5, "/dev/ttyUSB7: Input/output error" };
    script->reads.push_back(ReadScript { "Ki", gone });
    events.events.clear();
    EXPECT_TRUE(link.send("Kissa"));
    EXPECT_TRUE(link.lastSend().deviceLost);
    EXPECT_TRUE(link.lastSend().complete());
    script->clearErrorsStatus = gone;
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_EQ(events.events,
              (Events { "sendStarted Kissa [Wait send chars]",
                        "lost COM3 /dev/ttyUSB7 /dev/ttyUSB7: Input/output error",
                        "echo mismatch Ki stray 0", "sendFinished wrote 5 of 5" }));

    // A new opening may lose its device again.
    script->clearErrorsStatus = {};
    ASSERT_TRUE(link.openPort());
    script->clearErrorsStatus = gone;
    events.events.clear();
    EXPECT_EQ(link.inCount(), 0);
    EXPECT_EQ(events.events,
              (Events { "lost COM3 /dev/ttyUSB7 /dev/ttyUSB7: Input/output error" }));
}

TEST_F(LinkEventsTest, TheEchoReturnsWhenItsLastReadDid)
{
    ASSERT_TRUE(link.openPort());
    const auto pause = std::chrono::milliseconds(30);
    // Each read and the step after the echo take a while: the stamp must fall after the
    // last read returned and before the step that follows it began.
    SendOutcome::Clock::time_point lastReadCalled {};
    SendOutcome::Clock::time_point clearRtsCalled {};
    script->onCall = [&](const std::string &call) {
        if (call.starts_with("read") && clearRtsCalled == SendOutcome::Clock::time_point {})
            lastReadCalled = SendOutcome::Clock::now();
        else if (call == "setRts(0)")
            clearRtsCalled = SendOutcome::Clock::now();
        else
            return;
        std::this_thread::sleep_for(pause);
    };
    settings.on = { O::WaitSame, O::ClearRTS };
    script->reads = { ReadScript { "xAB", {} }, ReadScript { "C", {} } };
    EXPECT_TRUE(link.send("ABC"));
    const SendOutcome &outcome = link.lastSend();
    EXPECT_EQ(outcome.strayBytes, 1u);
    EXPECT_GE(outcome.echoReturned - outcome.started, 2 * pause);
    ASSERT_NE(clearRtsCalled, SendOutcome::Clock::time_point {});
    EXPECT_GE(outcome.echoReturned, lastReadCalled + pause);
    EXPECT_LE(outcome.echoReturned, clearRtsCalled);

    // Without the check there is no echo to wait for.
    settings.on = {};
    EXPECT_TRUE(link.send("ABC"));
    EXPECT_FALSE(link.lastSend().echoChecked);
    EXPECT_EQ(link.lastSend().echoReturned, link.lastSend().started);
    script->onCall = nullptr;
}

TEST_F(LinkEventsTest, ARefusedSendLeavesTheFactsAsTheGuardsSay)
{
    // On a closed link nothing was written, and nothing is told.
    EXPECT_FALSE(link.send("Kissa"));
    EXPECT_EQ(link.lastSend().requested, 5u);
    EXPECT_EQ(link.lastSend().written, 0u);
    EXPECT_FALSE(link.lastSend().echoChecked);
    EXPECT_TRUE(events.events.empty());

    // A Send refused while one runs leaves the running one's facts.
    ASSERT_TRUE(link.openPort());
    bool nested = true;
    log.onAdd = [&](int, const std::string &line) {
        if (line.find("Write:") != std::string::npos)
            nested = link.send("nested");
    };
    EXPECT_TRUE(link.send("Kissa"));
    log.onAdd = nullptr;
    EXPECT_FALSE(nested);
    EXPECT_EQ(link.lastSend().requested, 5u);
    EXPECT_EQ(link.lastSend().written, 5u);
}

} // namespace
