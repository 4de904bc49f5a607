// The link's window shell: a hidden top-level window owned by the main window, holding the
// link, closing the port when it goes.
#include "link/com485.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <fstream>
#include <memory>

using porvik::test::PortScript;

namespace {

// Checks the defaults a new link starts with: port 3 at 9600 baud, every send option off and
// errors shown.
TEST(Com485, IsAHiddenTopLevelSettingsWindowWithTheDefaultSettings)
{
    QWidget owner;
    auto *link = new TCom485(&owner);
    EXPECT_EQ(link->objectName(), "Com485");
    EXPECT_EQ(link->windowTitle(), "485 comm parameters");
    EXPECT_TRUE(link->isWindow());
    EXPECT_EQ(link->parent(), &owner);
    // The link is a top-level window of its own, so showing its owner must leave it hidden.
    owner.show();
    EXPECT_FALSE(link->isVisible());
    EXPECT_FALSE(link->Opened());
    EXPECT_EQ(link->Port(), 3);
    EXPECT_EQ(link->Baud(), 9600);
    for (auto o :
         { SendOption::SetDTR, SendOption::SetRTS, SendOption::WaitTXEmpty, SendOption::SetPrio,
           SendOption::WaitSame, SendOption::ClearDTR, SendOption::ClearRTS })
        EXPECT_FALSE(link->Option(o));
    EXPECT_TRUE(link->core().ShowErrors);
}

TEST(Com485, GoesWithItsOwnerAndClosesThePort)
{
    // The script is shared with the opener, so its record of calls and open ports can still be
    // read after the link is gone.
    auto script = std::make_shared<PortScript>();
    auto owner = std::make_unique<QWidget>();
    // The QPointer turns null once the link is deleted, which is how the test sees that the owner
    // took it along.
    QPointer<TCom485> link = new TCom485(owner.get(), porvik::test::recordingOpener(script));
    ASSERT_TRUE(link->OpenPort());
    EXPECT_EQ(script->calls.front(), "open(3)");
    EXPECT_EQ(script->calls[1], "configure(9600)");
    EXPECT_EQ(script->openPorts, 1);

    // Destroying the owner deletes its child link, and that must close the port, with close as the
    // last call.
    owner.reset();
    EXPECT_TRUE(link.isNull());
    EXPECT_EQ(script->openPorts, 0);
    EXPECT_EQ(script->calls.back(), "close");
}

TEST(Com485, SendsAndReceivesOnTheLoopbackDevice)
{
    porvik::test::ScriptedDialogs boxes;
    // Maps COM3 to the loopback device, so whatever Send writes comes back as input.
    std::ofstream("porvik.ini") << "[Ports]\nCOM3=loop://\n";
    TCom485 link(nullptr);
    ASSERT_TRUE(link.OpenPort());
    EXPECT_TRUE(boxes.warnings.empty());

    EXPECT_TRUE(link.Send("Kissa"));
    EXPECT_EQ(link.InCount(), 5);
    ShortString got;
    link.Receive(link.InCount(), got);
    EXPECT_EQ(got, "Kissa");
    // Each byte becomes two hex digits and a space, the last one included.
    EXPECT_EQ(StrToHexDump(got), "4B 69 73 73 61 ");
    // Receive takes the bytes it reads, so nothing waits afterwards.
    EXPECT_EQ(link.InCount(), 0);
}

} // namespace
