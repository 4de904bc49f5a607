// The settings window's link on Windows: what the link thread tells reaches the window by its
// notify handle alone (nothing here calls deliverNow), so a Send on the loopback device ends,
// Send comes back, the echo arrives, and a step run on the link returns, each within the
// send's own time.
#include "link/link_window.h"
#include "support/link_fakes.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

using namespace porvik;
using namespace std::chrono;

namespace {

class LinkWindowOnWindows : public testing::Test
{
protected:
    LinkWindowOnWindows()
    {
        std::ofstream("porvik.ini", std::ios::binary) << "[Ports]\r\nCOM3=loop://\r\n";
    }

    porvik::test::ScriptedDialogs boxes;
};

TEST_F(LinkWindowOnWindows, ASendIsToldThroughTheNotifyHandle)
{
    LinkWindow link(nullptr);
    porvik::test::RecordingEvents events;
    link.linkThread().addEvents(&events);
    ASSERT_TRUE(link.openPort());
    ASSERT_TRUE(boxes.warnings.empty()) << boxes.warnings.front();
    QSignalSpy sending(&link, &LinkWindow::sendingChanged);

    const auto start = steady_clock::now();
    ASSERT_TRUE(link.send("Kissa"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.events.size() >= 4; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !link.sending(); }, 3000));
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
    EXPECT_EQ(events.events,
              (std::vector<std::string> { "opened COM3 loop:// 9600", "sendStarted Kissa []",
                                          "sendFinished wrote 5 of 5", "received Kissa" }));
    ASSERT_FALSE(sending.isEmpty());
    EXPECT_FALSE(sending.last().at(0).toBool()) << "Send and Send hex would stay grey";
    link.linkThread().removeEvents(&events);
}

TEST_F(LinkWindowOnWindows, AStepRunOnTheLinkReturns)
{
    LinkWindow link(nullptr);
    ASSERT_TRUE(link.openPort());
    bool ran = false;
    const auto start = steady_clock::now();
    EXPECT_TRUE(link.runOnLink([&](SerialLink &serial) { ran = serial.isOpen(); }));
    EXPECT_TRUE(ran);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
}

} // namespace
