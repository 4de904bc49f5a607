// A link that no window owns: two channels at once, each on its own pty, deliver each its own
// bytes on this thread by the event loop alone; a channel that ends while a step waits on it
// lets the wait go.
#include "link/fixed_link_settings.h"
#include "link/link_channel.h"
#include "support/link_fakes.h"
#include "support/pty_pair.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace porvik;
using porvik::test::PtyPair;
using porvik::test::RecordingEvents;

namespace {

std::string text(const std::vector<uint8_t> &bytes)
{
    return { bytes.begin(), bytes.end() };
}

// Every received chunk told, joined.
std::string receivedBytes(const RecordingEvents &events)
{
    const std::string prefix = "received ";
    std::string all;
    for (const std::string &e : events.events)
        if (e.rfind(prefix, 0) == 0)
            all += e.substr(prefix.size());
    return all;
}

// COM3 and COM4 on two ptys.
class TwoPtys : public testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream("porvik.ini")
            << "[Ports]\nCOM3=" << ptys[0].slavePath() << "\nCOM4=" << ptys[1].slavePath() << "\n";
        settings[0].portNumber = 3;
        settings[1].portNumber = 4;
        settings[1].baudRate = 19200;
    }

    porvik::test::ScriptedDialogs boxes;
    std::array<PtyPair, 2> ptys;
    std::array<FixedLinkSettings, 2> settings;
};

TEST_F(TwoPtys, TwoChannelsEachSendAndDeliverTheirOwnBytesByTheEventLoop)
{
    std::array<RecordingEvents, 2> events;
    std::array<std::unique_ptr<LinkChannel>, 2> channels;
    std::array<std::vector<bool>, 2> sending;
    for (int i = 0; i < 2; ++i) {
        channels[i] = std::make_unique<LinkChannel>(settings[i]);
        channels[i]->linkThread().addEvents(&events[i]);
        QObject::connect(channels[i].get(), &LinkChannel::sendingChanged,
                         [&sending, i](bool on) { sending[i].push_back(on); });
        ASSERT_TRUE(channels[i]->open());
        EXPECT_EQ(channels[i]->portNumber(), 3 + i);
    }
    EXPECT_TRUE(boxes.warnings.empty());

    ASSERT_EQ(ptys[0].writeMaster("Kissa"), 5u);
    ASSERT_EQ(ptys[1].writeMaster("Koira"), 5u);
    EXPECT_TRUE(channels[0]->send("abc"));
    EXPECT_TRUE(channels[1]->send("xyz"));
    EXPECT_EQ(text(ptys[0].readMaster(3, 2000)), "abc");
    EXPECT_EQ(text(ptys[1].readMaster(3, 2000)), "xyz");

    // Nobody delivers by hand: the channels' own watches bring it all here.
    const auto told = [&](int i, const std::string &event) {
        return std::count(events[i].events.begin(), events[i].events.end(), event) == 1;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return receivedBytes(events[0]) == "Kissa" && receivedBytes(events[1]) == "Koira"
                && !channels[0]->sending() && !channels[1]->sending();
        },
        3000));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string port = i == 0 ? "COM3 " : "COM4 ";
        const std::string rate = i == 0 ? "9600" : "19200";
        EXPECT_EQ(events[i].events.front(), "opened " + port + ptys[i].slavePath() + " " + rate);
        EXPECT_TRUE(told(i, "sendFinished wrote 3 of 3"));
        EXPECT_TRUE(sending[i].empty() || sending[i].back() == false);
    }

    channels[0].reset();
    EXPECT_EQ(events[0].events.back(), "closed COM3");
    EXPECT_TRUE(channels[1]->isOpen());
    channels[1]->linkThread().removeEvents(&events[1]);
}

// A step waits in a nested loop while the channel goes (its owner closes): the wait ends, the
// step's waits are cut short, and nothing touches the channel afterwards.
TEST_F(TwoPtys, ChannelThatEndsWhileAStepWaitsLetsTheWaitGo)
{
    settings[0].options.set(SendOption::WaitSame, true);
    auto channel = std::make_unique<LinkChannel>(settings[0]);
    ASSERT_TRUE(channel->open());
    // No echo comes: the send would wait seconds for it.
    QTimer::singleShot(100, [&channel] { channel.reset(); });
    const auto start = std::chrono::steady_clock::now();
    bool ran = false;
    EXPECT_FALSE(channel->runOnLink([&ran](SerialLink &link) {
        link.send(std::string(200, 'U'));
        ran = true;
    }));
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(ran);
    EXPECT_EQ(channel, nullptr);
}

} // namespace
