// The link settings window: its controls, where they keep their values, the Port and Baud
// writes, OK, Cancel and the other ways of closing it, the link reading the sending options
// from the window at the moment of each send, and the device line that picks the port's device.
#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "devices/device_pick_seam.h"
#include "devices/fake_device_tree.h"
#include "link/device_line.h"
#include "link/hex_dump.h"
#include "link/line_driver_window.h"
#include "link/link_thread_seam.h"
#include "link/link_window.h"
#include "numpad/keypad_answer_seam.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/locale.h"
#include "support/font_variants.h"
#include "support/link_fakes.h"
#include "support/link_wait.h"
#include "support/pty_pair.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"
#include "values/settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <ostream>
#include <utility>

using namespace porvik;

using porvik::test::PortScript;

namespace {

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::string stored(const std::string &key)
{
    return porvik::IniFile(settingsFilePath("")).readString("Com485-Params", key, "<missing>");
}

// Index of the first recorded call equal to call, or -1.
long indexOf(const std::vector<std::string> &calls, const std::string &call)
{
    const auto at = std::find(calls.begin(), calls.end(), call);
    return at == calls.end() ? -1 : static_cast<long>(at - calls.begin());
}

// Clicks the box itself, wherever the style draws it.
void clickBox(QCheckBox *box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator
        = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

class LinkWindowTest : public ::testing::Test
{
protected:
    ~LinkWindowTest() override { setAskNumberHandler({}); }

    std::unique_ptr<LinkWindow> make()
    {
        return std::make_unique<LinkWindow>(&owner, porvik::test::recordingOpener(script));
    }

    void writeSettings(const std::string &text)
    {
        std::ofstream("porvik.ini", std::ios::binary) << text;
    }

    // The keypad answers every question with value.
    void keypadAnswers(double value)
    {
        setAskNumberHandler([value](const std::string &, double &v, int, double, double) {
            v = value;
            return true;
        });
    }

    void showAndWait(QWidget &window)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    porvik::ScopedSeparators separators { '.', ',' };
    porvik::test::ScriptedDialogs boxes;
    std::shared_ptr<PortScript> script = std::make_shared<PortScript>();
    QWidget owner;
};

TEST_F(LinkWindowTest, FreshInstallationShowsTheDefaultsAndStoresPortAndBaud)
{
    const auto link = make();
    EXPECT_EQ(link->objectName(), "Com485");
    EXPECT_EQ(link->windowTitle(), "485 comm parameters");
    EXPECT_TRUE(link->isWindow());
    EXPECT_EQ(link->parent(), &owner);
    EXPECT_FALSE(link->isVisible());
    EXPECT_FALSE(link->isOpen());
    EXPECT_TRUE(link->link().showErrors());

    EXPECT_EQ(link->port(), 3);
    EXPECT_EQ(link->baud(), 9600);
    EXPECT_EQ(link->portParam()->caption(), "Port");
    EXPECT_EQ(link->baudParam()->caption(), "Baud");
    EXPECT_EQ(link->portParam()->maxValue(), 100000);
    EXPECT_EQ(link->baudParam()->asString(), "9,600");
    for (auto o :
         { SendOption::SetDTR, SendOption::SetRTS, SendOption::WaitTXEmpty, SendOption::SetPrio,
           SendOption::WaitSame, SendOption::ClearDTR, SendOption::ClearRTS })
        EXPECT_FALSE(link->option(o));

    // Without a file in the working directory the file lies beside the executable. The two
    // parameters wrote their values back; the boxes write only when the user toggles them.
    ASSERT_TRUE(settingsFilePath("").ends_with("/exe/porvik.ini"));
    EXPECT_EQ(fileText(settingsFilePath("")), "[Com485-Params]\nPort=3\nBaud=9600\n");
}

TEST_F(LinkWindowTest, LaysOutItsControlsAsStored)
{
    const auto link = make();
    showAndWait(*link);

    const auto at = [&](QWidget *w) {
        return QRect(w->mapTo(link.get(), QPoint(0, 0)), w->size());
    };
    // The device line is a row of its own below Baud; everything under it moves down by it.
    // "Append CRC-16 (Modbus)" is a row below the options group; the buttons move down by it.
    // "Line driver..." is a row below the buttons, which adds to the height only.
    EXPECT_EQ(link->size(), QSize(130, 213 + 17 + 17 + 17));
    EXPECT_EQ(at(link->portParam()), QRect(4, 4, 122, 17));
    EXPECT_EQ(at(link->baudParam()), QRect(4, 21, 122, 17));
    EXPECT_EQ(at(link->deviceLine()), QRect(4, 38, 122, 17));
    EXPECT_EQ(at(link->optionsGroup()), QRect(4, 38 + 17, 122, 139));
    EXPECT_EQ(at(link->appendCrcBox()), QRect(4, 38 + 17 + 139, 122, 17));
    EXPECT_EQ(link->appendCrcBox()->text(), "Append CRC-16 (Modbus)");
    EXPECT_EQ(at(link->cancelButton()), QRect(8, 184 + 17 + 17, 49, 25));
    EXPECT_EQ(at(link->okButton()), QRect(72, 184 + 17 + 17, 49, 25));
    EXPECT_EQ(at(link->lineDriverButton()), QRect(8, 184 + 17 + 17 + 25, 113, 17));
    EXPECT_EQ(link->portParam()->captionLabel()->width(), 50);
    EXPECT_EQ(link->optionsGroup()->title(), "Sending");

    // The seven rows top to bottom, each with its caption left of its box.
    const std::vector<std::pair<StoredCheckBox *, QString>> rows {
        { link->optionBox(SendOption::SetDTR), "Set DTR before" },
        { link->optionBox(SendOption::SetRTS), "Set RTS before" },
        { link->optionBox(SendOption::ClearDTR), "Clear DTR after" },
        { link->optionBox(SendOption::ClearRTS), "Clear RTS after" },
        { link->optionBox(SendOption::SetPrio), "SetPriority TC" },
        { link->optionBox(SendOption::WaitTXEmpty), "Wait TX Empty" },
        { link->optionBox(SendOption::WaitSame), "Wait send chars" },
    };
    int top = 0;
    for (const auto &[box, caption] : rows) {
        SCOPED_TRACE(caption.toStdString());
        EXPECT_EQ(box->text(), caption);
        EXPECT_EQ(box->height(), 17);
        EXPECT_EQ(box->y(), top) << "rows follow each other without gaps or overlap";
        top += 17;
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        EXPECT_LT(text.left(), mark.left());
    }

    EXPECT_EQ(QApplication::focusWidget(), link->okButton());
    EXPECT_TRUE(link->okButton()->isDefault());

    // Tab walks the controls that take the focus in the stored order, round to the start;
    // "Line driver..." comes last, after the stored ones.
    std::vector<QString> order;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName());
    }
    const std::vector<QString> expected { "CBSetDTR",      "CBClearDTR",   "CBSetPrio",
                                          "CBWaitTXEmpty", "CBWaitSame",   "CBSetRTS",
                                          "CBClearRTS",    "CBAppendCRC",  "ButtonLineDriver",
                                          "PortDevice",    "ButtonCancel", "ButtonOK" };
    EXPECT_EQ(order, expected) << [&] {
        std::string names;
        for (const QString &name : order)
            names += name.toStdString() + " ";
        return names;
    }();
}

class LinkWindowFonts : public LinkWindowTest,
                        public testing::WithParamInterface<porvik::test::FontVariant>
{
};

// Another machine's fonts change no stored size or place: captions that do not fit are elided.
// Only the rows of check boxes move, as a whole, to lie below the group's caption.
TEST_P(LinkWindowFonts, KeepTheStoredGeometry)
{
    const auto link = make();
    showAndWait(*link);
    auto *rows = link->findChild<QWidget *>("GroupBox1Rows");
    ASSERT_NE(rows, nullptr);
    const auto withoutRowsPlace = [&] {
        std::vector<std::string> all = porvik::test::geometries(*link);
        std::erase_if(all,
                      [](const std::string &line) { return line.starts_with("GroupBox1Rows"); });
        return all;
    };
    const std::vector<std::string> before = withoutRowsPlace();
    const QSize rowsSize = rows->size();
    porvik::test::useFontVariant(*link, GetParam());
    QApplication::processEvents();
    EXPECT_EQ(withoutRowsPlace(), before);
    EXPECT_EQ(rows->size(), rowsSize);
    QStyleOptionGroupBox option;
    option.initFrom(link->optionsGroup());
    option.text = link->optionsGroup()->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect caption = link->style()->subControlRect(
        QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, link->optionsGroup());
    EXPECT_GT(rows->y(), caption.bottom()) << "the rows lie below the group's caption";
}

INSTANTIATE_TEST_SUITE_P(Variants, LinkWindowFonts, testing::ValuesIn(porvik::test::kFontVariants),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(LinkWindowTest, LoadsAWindowsFileAndKeepsItsLineEnds)
{
    writeSettings("; written on Windows\r\n"
                  "[Com485-Params]\r\n"
                  "Baud=19,200\r\n"
                  "CBSetDTR=0\r\n"
                  "CBSetRTS=1\r\n"
                  "CBWaitSame=0.5\r\n"
                  "CBClearRTS=-1\r\n");
    const auto link = make();

    EXPECT_EQ(link->port(), 3);
    EXPECT_EQ(link->baud(), 19200);
    EXPECT_FALSE(link->option(SendOption::SetDTR));
    EXPECT_TRUE(link->option(SendOption::SetRTS));
    EXPECT_TRUE(link->option(SendOption::WaitSame)); // any number above 0 is on
    EXPECT_FALSE(link->option(SendOption::ClearRTS));
    EXPECT_FALSE(link->option(SendOption::ClearDTR)); // missing: as the form has it
    // The missing Port went in after the last key of the section, with the file's own line end;
    // the baud rate went back without grouping.
    EXPECT_EQ(fileText("porvik.ini"),
              "; written on Windows\r\n"
              "[Com485-Params]\r\n"
              "Baud=19200\r\n"
              "CBSetDTR=0\r\n"
              "CBSetRTS=1\r\n"
              "CBWaitSame=0.5\r\n"
              "CBClearRTS=-1\r\n"
              "Port=3\r\n");

    ASSERT_TRUE(link->openPort());
    EXPECT_EQ(script->calls[0], "open(3)");
    EXPECT_EQ(script->calls[1], "configure(19200)");
}

TEST_F(LinkWindowTest, PortAndBaudWritesStoreAndReopenOnlyWhenTheValueChanges)
{
    const auto link = make();

    // Closed: only stored.
    link->setPort(7);
    link->setBaud(4800);
    EXPECT_TRUE(script->calls.empty());
    EXPECT_EQ(stored("Port"), "7");
    EXPECT_EQ(stored("Baud"), "4800");

    ASSERT_TRUE(link->openPort());
    script->calls.clear();
    link->setPort(7);
    link->setBaud(4800);
    EXPECT_TRUE(script->calls.empty()) << "the same value must not reopen";

    link->setPort(8);
    ASSERT_GE(script->calls.size(), 3u);
    EXPECT_EQ(script->calls[0], "close");
    EXPECT_EQ(script->calls[1], "open(8)");
    EXPECT_EQ(script->calls[2], "configure(4800)");
    script->calls.clear();

    link->setBaud(19200);
    ASSERT_GE(script->calls.size(), 3u);
    EXPECT_EQ(script->calls[0], "close");
    EXPECT_EQ(script->calls[1], "open(8)");
    EXPECT_EQ(script->calls[2], "configure(19200)");
    EXPECT_EQ(stored("Port"), "8");
    EXPECT_EQ(stored("Baud"), "19200");
    EXPECT_EQ(script->openPorts, 1);
}

// The ways of closing the window after the user entered port 5 on the keypad.
struct CloseCase
{
    const char *name;
    void (*close)(LinkWindow &window);
    bool reopens;
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinkWindowClose : public LinkWindowTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(LinkWindowClose, HidesTheWindowAndReopensOnlyForOk)
{
    const auto link = make();
    ASSERT_TRUE(link->openPort());
    QPointer<LinkWindow> alive(link.get());
    showAndWait(*link);
    keypadAnswers(5);
    QTest::mouseClick(link->portParam(), Qt::LeftButton);
    EXPECT_EQ(stored("Port"), "5"); // stored at once, before any button
    script->calls.clear();

    GetParam().close(*link);

    EXPECT_FALSE(link->isVisible());
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(link->isOpen());
    if (GetParam().reopens) {
        ASSERT_GE(script->calls.size(), 3u);
        EXPECT_EQ(script->calls[0], "close");
        EXPECT_EQ(script->calls[1], "open(5)");
        EXPECT_EQ(script->calls[2], "configure(9600)");
    } else {
        EXPECT_TRUE(script->calls.empty()) << "the old port keeps running";
    }
    EXPECT_EQ(stored("Port"), "5");

    // Shown again, the window has kept what was entered.
    showAndWait(*link);
    EXPECT_EQ(link->portParam()->value(), 5);
    EXPECT_EQ(link->port(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Com485, LinkWindowClose,
    ::testing::Values(
        CloseCase { "OkButton",
                    [](LinkWindow &w) { QTest::mouseClick(w.okButton(), Qt::LeftButton); }, true },
        CloseCase { "EnterKey", [](LinkWindow &w) { QTest::keyClick(&w, Qt::Key_Return); }, true },
        CloseCase { "CancelButton",
                    [](LinkWindow &w) { QTest::mouseClick(w.cancelButton(), Qt::LeftButton); },
                    false },
        CloseCase { "EscapeKey", [](LinkWindow &w) { QTest::keyClick(&w, Qt::Key_Escape); },
                    false },
        CloseCase { "TitleBarCloseBox", [](LinkWindow &w) { w.close(); }, false }),
    [](const ::testing::TestParamInfo<CloseCase> &p) { return std::string(p.param.name); });

TEST_F(LinkWindowTest, EnterOnTheFocusedCancelButtonCancels)
{
    const auto link = make();
    ASSERT_TRUE(link->openPort());
    showAndWait(*link);
    link->cancelButton()->setFocus();
    script->calls.clear();
    QTest::keyClick(link->cancelButton(), Qt::Key_Return);
    EXPECT_FALSE(link->isVisible());
    EXPECT_TRUE(script->calls.empty());
}

TEST_F(LinkWindowTest, SendObeysTheBoxesTickedByMouseAtTheMomentOfSending)
{
    const auto link = make();
    ASSERT_TRUE(link->openPort());
    showAndWait(*link);
    clickBox(link->optionBox(SendOption::SetRTS));
    clickBox(link->optionBox(SendOption::ClearRTS));
    EXPECT_TRUE(link->optionBox(SendOption::SetRTS)->isChecked());
    EXPECT_TRUE(link->optionBox(SendOption::ClearRTS)->isChecked());
    EXPECT_EQ(stored("CBSetRTS"), "1");
    EXPECT_EQ(stored("CBClearRTS"), "1");
    // Cancel does not undo a ticked option: it took effect when it was ticked.
    QTest::mouseClick(link->cancelButton(), Qt::LeftButton);
    script->calls.clear();

    ASSERT_TRUE(link->send("Kissa"));
    ASSERT_TRUE(porvik::test::waitLinkIdle(*link));
    const auto &calls = script->calls;
    const long raise = indexOf(calls, "setRts(1)");
    const long write = indexOf(calls, "write(5)");
    const long lower = indexOf(calls, "setRts(0)");
    ASSERT_GE(raise, 0);
    EXPECT_LT(raise, write);
    EXPECT_LT(write, lower);
    EXPECT_EQ(indexOf(calls, "setDtr(1)"), -1);

    // Unticked again, the next send leaves RTS alone.
    clickBox(link->optionBox(SendOption::SetRTS));
    clickBox(link->optionBox(SendOption::ClearRTS));
    EXPECT_EQ(stored("CBSetRTS"), "0");
    script->calls.clear();
    ASSERT_TRUE(link->send("Kissa"));
    ASSERT_TRUE(porvik::test::waitLinkIdle(*link));
    EXPECT_EQ(indexOf(script->calls, "setRts(1)"), -1);
    EXPECT_EQ(indexOf(script->calls, "setRts(0)"), -1);
}

TEST_F(LinkWindowTest, AStoredNumberOutsideTheIntegerRangeIsRefusedWithTheLinkClosed)
{
    writeSettings("[Com485-Params]\nPort=1E300\nBaud=9600\n");
    const auto link = make();
    EXPECT_THROW(link->port(), porvik::InvalidOperation);
    EXPECT_THROW(link->openPort(), porvik::InvalidOperation);
    EXPECT_FALSE(link->isOpen());
    EXPECT_TRUE(script->calls.empty());
    EXPECT_TRUE(boxes.warnings.empty());

    // OK reports it through the standard error box and keeps the window up for a correction.
    showAndWait(*link);
    QTest::mouseClick(link->okButton(), Qt::LeftButton);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Invalid floating point operation.");
    EXPECT_TRUE(link->isVisible());
    EXPECT_FALSE(link->isOpen());

    // A valid number written over it is stored and opens.
    link->setPort(4);
    EXPECT_EQ(stored("Port"), "4");
    ASSERT_TRUE(link->openPort());
    EXPECT_EQ(script->calls[0], "open(4)");

    // An open port goes when the rate turns out of range.
    link->baudParam()->setValue(-1e300);
    EXPECT_THROW(link->openPort(), porvik::InvalidOperation);
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(script->openPorts, 0);
}

TEST_F(LinkWindowTest, AnUnwritableSettingsFileFailsTheConstruction)
{
    // A directory in place of the settings file: writing fails for every user, root included.
    std::filesystem::create_directory("exe/porvik.ini");
    EXPECT_THROW(make(), porvik::SettingsWriteError);
}

TEST_F(LinkWindowTest, GoesWithItsOwnerAndClosesThePort)
{
    auto ownerWindow = std::make_unique<QWidget>();
    QPointer<LinkWindow> link
        = new LinkWindow(ownerWindow.get(), porvik::test::recordingOpener(script));
    ASSERT_TRUE(link->openPort());
    EXPECT_EQ(script->openPorts, 1);
    ownerWindow.reset();
    EXPECT_TRUE(link.isNull());
    EXPECT_EQ(script->openPorts, 0);
    EXPECT_EQ(script->calls.back(), "close");
}

TEST_F(LinkWindowTest, SendsOnItsThreadAndDeliversTheEchoHereInOrder)
{
    writeSettings("[Ports]\nCOM3=loop://\n");
    LinkWindow link(nullptr);
    porvik::test::RecordingEvents events;
    link.linkThread().addEvents(&events);
    ASSERT_TRUE(link.openPort());
    EXPECT_TRUE(boxes.warnings.empty());

    EXPECT_TRUE(link.send("Kissa"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            link.deliverNow();
            return !link.sending() && events.events.size() >= 4;
        },
        3000));
    // The send's own report first, then what the thread read back afterwards.
    EXPECT_EQ(events.events,
              (std::vector<std::string> { "opened COM3 loop:// 9600", "sendStarted Kissa []",
                                          "sendFinished wrote 5 of 5", "received Kissa" }));
    link.linkThread().removeEvents(&events);
}

// A watcher that fails while a step runs on the link (a capture file on a full disk) fails no
// step: the step's end is waited for and seen, the failure is shown once, and the link goes on.
struct FailingWatcherCase
{
    const char *name;
    bool inReceived; // else at the delivery that hands the step over
};

void PrintTo(const FailingWatcherCase &c, std::ostream *os)
{
    *os << c.name;
}

struct ThrowOnReceived final : LinkEvents
{
    int throws = 1;
    void received(const ShortString &, const ReceiveStamp &) override
    {
        if (throws > 0 && throws--)
            throw porvik::Error("The disk is full");
    }
};

class FailingWatcher : public LinkWindowTest, public testing::WithParamInterface<FailingWatcherCase>
{
};

TEST_P(FailingWatcher, LeavesTheStepWholeAndIsShownOnce)
{
    writeSettings("[Ports]\nCOM3=loop://\n");
    LinkWindow link(nullptr);
    ASSERT_TRUE(link.openPort());
    ThrowOnReceived watcher;
    watcher.throws = GetParam().inReceived ? 1 : 0;
    link.linkThread().addEvents(&watcher);
    int handOverThrows = GetParam().inReceived ? 0 : 1;
    QObject::connect(&link, &LinkWindow::delivered, [&handOverThrows] {
        if (handOverThrows > 0 && handOverThrows--)
            throw porvik::Error("The disk is full");
    });
    std::vector<bool> sendingTold;
    QObject::connect(&link, &LinkWindow::sendingChanged,
                     [&sendingTold](bool sending) { sendingTold.push_back(sending); });

    // The step waits until the loop that waits for it runs, so the window sees it running.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    setJobTakenHook([released, first = true]() mutable {
        if (std::exchange(first, false))
            released.wait();
    });
    QTimer::singleShot(0, [&release] { release.set_value(); });
    std::size_t written = 0;
    bool ran = false;
    EXPECT_NO_THROW(ran = link.runOnLink([&written](SerialLink &l) {
        l.send("Kissa");
        written = l.lastSend().written;
    }));
    setJobTakenHook({});
    EXPECT_TRUE(ran);
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.errors.empty(); }, 1000));
    EXPECT_EQ(boxes.errors, std::vector<std::string> { "The disk is full." });
    EXPECT_FALSE(link.sending());
    EXPECT_EQ(sendingTold, (std::vector<bool> { true, false }));

    // The next step runs and is seen to end as ever.
    EXPECT_TRUE(link.runOnLink([&written](SerialLink &l) {
        l.send("Koira!");
        written = l.lastSend().written;
    }));
    EXPECT_EQ(written, 6u);
    link.deliverNow();
    EXPECT_EQ(boxes.errors.size(), 1u);
    link.linkThread().removeEvents(&watcher);
}

INSTANTIATE_TEST_SUITE_P(LinkWindow, FailingWatcher,
                         testing::Values(FailingWatcherCase { "WhenTheStepIsHandedOver", false },
                                         FailingWatcherCase { "WhenTheEchoIsDelivered", true }),
                         [](const testing::TestParamInfo<FailingWatcherCase> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- the device line

constexpr char kFtdiId[] = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
const porvik::test::UsbStrings kFtdi { "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234" };

std::string bytes(const std::vector<uint8_t> &data)
{
    return { data.begin(), data.end() };
}

std::string storedDevice(const std::string &comName)
{
    return porvik::IniFile(settingsFilePath("")).readString("Ports", comName, "<missing>");
}

std::string lineText(const LinkWindow &link)
{
    return link.deviceLine()->text().toStdString();
}

class LinkWindowDevices : public LinkWindowTest
{
protected:
    ~LinkWindowDevices() override { setDevicePickHandler({}); }

    // The picker answers with the device whose USB product is named, and notes what it was
    // offered and where it started.
    void pickerChooses(const std::string &product)
    {
        setDevicePickHandler(
            [this, product](const std::vector<SerialDevice> &devices, const std::string &current) {
                ++picks;
                offered.clear();
                for (const SerialDevice &device : devices)
                    offered.push_back(device.path());
                startedAt = current;
                std::optional<std::string> chosen;
                for (const SerialDevice &device : devices)
                    if (device.product == product)
                        chosen = device.path();
                return chosen;
            });
    }

    porvik::test::FakeDeviceTree tree;
    int picks = 0;
    std::vector<std::string> offered;
    std::string startedAt;
};

TEST_F(LinkWindowDevices, ChoosingADeviceStoresItsByIdNameAndTheNextOkOpensIt)
{
    // A pty behind the adapter's node and by-id link stands in for the adapter.
    porvik::test::PtyPair adapter;
    tree.addUsbSerial("ttyUSB0", "1-2", "ftdi_sio", kFtdi);
    tree.pointNodeAt("ttyUSB0", adapter.slavePath());
    tree.addByIdLink(kFtdiId, "ttyUSB0");
    // The program's own way to the device: [Ports], else /dev/ttyS(n-1).
    LinkWindow link(&owner);
    link.setDeviceList(SerialDeviceList(tree.roots()));
    showAndWait(link);

    pickerChooses("FT232R USB UART");
    QTest::mouseClick(link.deviceLine(), Qt::LeftButton);
    ASSERT_EQ(picks, 1);
    EXPECT_EQ(startedAt, "/dev/ttyS2");
    EXPECT_EQ(offered, (std::vector<std::string> { tree.byId(kFtdiId), "loop://" }));

    EXPECT_EQ(storedDevice("COM3"), tree.byId(kFtdiId));
    const std::string shown = "COM3 → " + tree.byId(kFtdiId) + "  (FT232R USB UART, ttyUSB0)";
    EXPECT_EQ(lineText(link), shown);
    EXPECT_EQ(link.deviceLine()->toolTip().toStdString(), shown);
    EXPECT_FALSE(link.isOpen()) << "the choice is opened by OK, as a new port number is";

    QTest::mouseClick(link.okButton(), Qt::LeftButton);
    EXPECT_TRUE(boxes.warnings.empty()) << boxes.warnings.front();
    ASSERT_TRUE(link.isOpen());
    EXPECT_FALSE(link.isVisible());
    ASSERT_TRUE(link.send("Kissa"));
    EXPECT_EQ(bytes(adapter.readMaster(5)), "Kissa");

    // Shown again, the picker starts at the stored device.
    showAndWait(link);
    QTest::mouseClick(link.deviceLine(), Qt::LeftButton);
    EXPECT_EQ(startedAt, tree.byId(kFtdiId));
}

TEST_F(LinkWindowDevices, SpaceAndEnterOnTheFocusedLineOpenThePickerNotOk)
{
    tree.addUsbSerial("ttyUSB0", "1-2", "ftdi_sio", kFtdi);
    const auto link = make();
    link->setDeviceList(SerialDeviceList(tree.roots()));
    showAndWait(*link);
    link->deviceLine()->setFocus();
    ASSERT_TRUE(link->deviceLine()->hasFocus());

    pickerChooses("no such product"); // Cancel
    QTest::keyClick(link->deviceLine(), Qt::Key_Space);
    QTest::keyClick(link->deviceLine(), Qt::Key_Return);
    QTest::keyClick(link->deviceLine(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(picks, 3);
    EXPECT_TRUE(link->isVisible());
    EXPECT_TRUE(script->calls.empty()) << "Enter on the line must not press OK";
    EXPECT_EQ(storedDevice("COM3"), "<missing>") << "Cancel stores nothing";

    // A press that leaves the line before it is let go is taken back.
    QTest::mousePress(link->deviceLine(), Qt::LeftButton);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-5, -5),
                        link->deviceLine()->mapToGlobal(QPointF(-5, -5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(link->deviceLine(), &release);
    EXPECT_EQ(picks, 3);
}

// What the line says for a [Ports] entry, on a tree with an FTDI adapter (by-id link) and a
// CP2102 adapter whose node belongs to a group the user is not in.
struct LineCase
{
    const char *name;
    int port;
    std::string (*entry)(const porvik::test::FakeDeviceTree &tree); // empty: none
    std::string (*shown)(const porvik::test::FakeDeviceTree &tree, const std::string &group);
    const char *painted; // what the narrow line keeps in view
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class DeviceLineText : public LinkWindowDevices, public testing::WithParamInterface<LineCase>
{
};

TEST_P(DeviceLineText, TellsWhatThePortNamesNow)
{
    tree.addUsbSerial("ttyUSB0", "1-2", "ftdi_sio", kFtdi);
    tree.addByIdLink(kFtdiId, "ttyUSB0");
    tree.addUsbSerial("ttyUSB1", "1-3", "cp210x", { "10c4", "ea60", "Silicon Labs", "CP2102", "" });
    const std::string group = tree.addGroupNode("ttyUSB1", "dialout");
    const std::string port = std::to_string(GetParam().port);
    const std::string entry = GetParam().entry(tree);
    writeSettings((entry.empty() ? "" : "[Ports]\nCOM" + port + "=" + entry + "\n")
                  + "[Com485-Params]\nPort=" + port + "\n");

    const auto link = make();
    // An ordinary user, in none of the devices' groups.
    link->setDeviceList(SerialDeviceList(tree.roots(), DeviceIdentity { 1000, 1000, {} }));
    const std::string shown = "COM" + port + " → " + GetParam().shown(tree, group);
    EXPECT_EQ(lineText(*link), shown);
    EXPECT_EQ(link->deviceLine()->toolTip().toStdString(), shown);

    // However long, the text keeps to the line's width: its ends stay, the middle goes.
    showAndWait(*link);
    const QString painted = link->deviceLine()->shownText();
    EXPECT_LE(link->deviceLine()->fontMetrics().horizontalAdvance(painted),
              link->deviceLine()->contentsRect().width());
    EXPECT_EQ(link->deviceLine()->height(), 17);
    EXPECT_TRUE(painted.startsWith(QStringLiteral("COM"))) << painted.toStdString();
    EXPECT_TRUE(painted.contains(QString::fromUtf8(GetParam().painted))) << painted.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Com485, DeviceLineText,
    testing::Values(
        LineCase { "AdapterByItsByIdName", 3, [](const auto &tree) { return tree.byId(kFtdiId); },
                   [](const auto &tree, const std::string &) {
                       return tree.byId(kFtdiId) + "  (FT232R USB UART, ttyUSB0)";
                   },
                   "COM3 → ttyUSB0" },
        LineCase { "AdapterByItsNodeWrittenByHand", 3,
                   [](const auto &tree) { return tree.dev("ttyUSB0"); },
                   [](const auto &tree, const std::string &) {
                       return tree.dev("ttyUSB0") + "  (FT232R USB UART)";
                   },
                   "COM3 → ttyUSB0" },
        LineCase {
            "UnpluggedAdapter", 7,
            [](const auto &tree) { return tree.byId("usb-FTDI_FT232R_USB_UART_B99-if00-port0"); },
            [](const auto &tree, const std::string &) {
                return tree.byId("usb-FTDI_FT232R_USB_UART_B99-if00-port0") + " (not present)";
            },
            "(not present)" },
        LineCase { "NoPermission", 3, [](const auto &tree) { return tree.dev("ttyUSB1"); },
                   [](const auto &tree, const std::string &group) {
                       return tree.dev("ttyUSB1") + "  (CP2102) (no permission: group " + group
                           + ")";
                   },
                   "COM3 (no perm" },
        LineCase { "Loopback", 12, [](const auto &) { return std::string("loop://"); },
                   [](const auto &, const std::string &) {
                       return std::string("loop://  (Loopback: echoes every byte)");
                   },
                   "COM12 → loop://" },
        LineCase { "PortZeroWithoutEntry", 0, [](const auto &) { return std::string(); },
                   [](const auto &, const std::string &) { return std::string("no device"); },
                   "COM0" }),
    [](const testing::TestParamInfo<LineCase> &p) { return std::string(p.param.name); });

TEST_F(LinkWindowDevices, FollowsThePortNumberAndTheSettingsFile)
{
    const auto link = make();
    link->setDeviceList(SerialDeviceList(tree.roots()));
    showAndWait(*link);

    keypadAnswers(4);
    QTest::mouseClick(link->portParam(), Qt::LeftButton);
    EXPECT_EQ(
        lineText(*link),
        "COM4 → "
            + describeLookup("/dev/ttyS3", SerialDeviceList(tree.roots()).lookup("/dev/ttyS3")));

    // [Ports] edited by hand while the window is up.
    porvik::IniFile(settingsFilePath("")).writeString("Ports", "COM4", "loop://");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return lineText(*link) == "COM4 → loop://  (Loopback: echoes every byte)"; },
        3 * LinkWindow::kDeviceLineRefreshMs))
        << lineText(*link);

    link->setPort(5);
    EXPECT_TRUE(lineText(*link).starts_with("COM5 → /dev/ttyS4")) << lineText(*link);
}

TEST_F(LinkWindowDevices, AMissingStoredDeviceIsNotPresentInTheLineAndInTheOpenBox)
{
    const std::string gone = tree.byId("usb-FTDI_FT232R_USB_UART_B99-if00-port0");
    writeSettings("[Ports]\nCOM3=" + gone + "\n");
    LinkWindow link(&owner);
    link.setDeviceList(SerialDeviceList(tree.roots()));
    EXPECT_EQ(lineText(link), "COM3 → " + gone + " (not present)");

    EXPECT_FALSE(link.openPort());
    ASSERT_EQ(boxes.warnings.size(), 1u);
    EXPECT_EQ(boxes.warnings[0],
              "Error opening COM3: " + gone
                  + ": not present; plug the adapter in or pick another device in Options");
}

TEST_F(LinkWindowDevices, AnEntryWrittenByHandStillOpens)
{
    // A link of the user's own naming, to a pty standing in for the adapter.
    porvik::test::PtyPair adapter;
    const std::string mine = (std::filesystem::current_path() / "my-adapter").string();
    std::filesystem::create_symlink(adapter.slavePath(), mine);
    writeSettings("; by hand\n[Ports]\nCOM3 = " + mine + "\n");
    LinkWindow link(&owner);
    link.setDeviceList(SerialDeviceList(tree.roots()));
    EXPECT_EQ(lineText(link), "COM3 → " + mine);

    ASSERT_TRUE(link.openPort());
    ASSERT_TRUE(link.send("Kissa"));
    EXPECT_EQ(bytes(adapter.readMaster(5)), "Kissa");
}

} // namespace

namespace {

// "Line driver..." opens the port's own window; its settings go to [RS485-COM3] at once, and
// after an open it shows what the driver took; while the driver's mode drives RTS the RTS
// boxes are unavailable and say why.
TEST_F(LinkWindowTest, LineDriverWindowStoresThePortsSectionAndShowsWhatTheDriverTook)
{
    writeSettings("[Com485-Params]\nPort=3\n");
    const auto link = make();
    showAndWait(*link);
    QTest::mouseClick(link->lineDriverButton(), Qt::LeftButton);
    LineDriverWindow *window = link->lineDriverWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Line driver COM3");

    window->kernelModeBox()->setChecked(true);
    window->rtsAfterSendBox()->setCurrentIndex(0); // high: equal to the level while sending
    window->delayAfterBox()->setValue(100);
    EXPECT_EQ(fileText(settingsFilePath("")),
              "[Com485-Params]\nPort=3\nBaud=9600\n"
              "[RS485-COM3]\nKernelMode=1\nRtsAfterSend=1\nDelayAfter=100\n");

    script->rs485Accepts = Rs485Config { true, true, false, false, false, 0, 100 };
    ASSERT_TRUE(link->openPort());
    link->deliverNow();
    EXPECT_EQ(window->stateLabel()->text().toStdString(),
              "Driver accepted: Kernel RS-485 mode: RTS high while sending, low after, delays 0 "
              "and 100 ms, receive during send off, bus termination off; driver forced RTS after "
              "send = low");
    for (SendOption option : { SendOption::SetRTS, SendOption::ClearRTS }) {
        EXPECT_FALSE(link->optionBox(option)->isEnabled());
        EXPECT_TRUE(link->optionBox(option)->toolTip().contains("RS-485 mode drives RTS"));
    }
    EXPECT_TRUE(link->optionBox(SendOption::SetDTR)->isEnabled());

    // A driver without the mode: the way out is named, the port is open, RTS is Porvik's.
    script->rs485Accepts.reset();
    ASSERT_TRUE(link->openPort());
    link->deliverNow();
    EXPECT_TRUE(link->isOpen());
    EXPECT_TRUE(window->stateLabel()->text().startsWith(QString::fromLatin1(kNoKernelRs485)))
        << window->stateLabel()->text().toStdString();
    EXPECT_TRUE(link->optionBox(SendOption::SetRTS)->isEnabled());
    EXPECT_TRUE(link->optionBox(SendOption::SetRTS)->toolTip().isEmpty());

    // The long refusal text makes the window taller rather than squeezing the rows above it.
    QApplication::processEvents();
    for (QWidget *row : window->findChildren<QWidget *>()) {
        if (qobject_cast<QComboBox *>(row) || qobject_cast<QSpinBox *>(row)) {
            EXPECT_GE(row->height(), row->minimumSizeHint().height())
                << row->metaObject()->className();
        }
    }
    EXPECT_GE(window->stateLabel()->height(),
              window->stateLabel()->heightForWidth(window->stateLabel()->width()));
}

} // namespace
