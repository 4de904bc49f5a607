// The link settings window: its controls, where they keep their values, the Port and Baud
// writes, OK, Cancel and the other ways of closing it, and the link reading the sending
// options from the window at the moment of each send.
#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "link/hex_dump.h"
#include "link/link_window.h"
#include "numpad/keypad_answer_seam.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/locale.h"
#include "support/font_variants.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"
#include "values/settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>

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
    EXPECT_EQ(link->size(), QSize(130, 213));
    EXPECT_EQ(at(link->portParam()), QRect(4, 4, 122, 17));
    EXPECT_EQ(at(link->baudParam()), QRect(4, 21, 122, 17));
    EXPECT_EQ(at(link->optionsGroup()), QRect(4, 38, 122, 139));
    EXPECT_EQ(at(link->cancelButton()), QRect(8, 184, 49, 25));
    EXPECT_EQ(at(link->okButton()), QRect(72, 184, 49, 25));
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

    // Tab walks the controls that take the focus in the stored order, round to the start.
    std::vector<QString> order;
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName());
    }
    const std::vector<QString> expected { "CBSetDTR",      "CBClearDTR",   "CBSetPrio",
                                          "CBWaitTXEmpty", "CBWaitSame",   "CBSetRTS",
                                          "CBClearRTS",    "ButtonCancel", "ButtonOK" };
    EXPECT_EQ(order, expected);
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

TEST_F(LinkWindowTest, SendsAndReceivesOnTheLoopbackDevice)
{
    writeSettings("[Ports]\nCOM3=loop://\n");
    LinkWindow link(nullptr);
    ASSERT_TRUE(link.openPort());
    EXPECT_TRUE(boxes.warnings.empty());

    EXPECT_TRUE(link.send("Kissa"));
    EXPECT_EQ(link.inCount(), 5);
    ShortString got;
    link.receive(link.inCount(), got);
    EXPECT_EQ(got, "Kissa");
    EXPECT_EQ(hexDump(got), "4B 69 73 73 61 ");
    EXPECT_EQ(link.inCount(), 0);
}

} // namespace
