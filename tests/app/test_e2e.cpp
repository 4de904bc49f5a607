// The whole program, driven offscreen through its real windows: the main window, the link
// settings window and the keypad, with a settings file in the test's working directory and a
// pseudo-terminal or the loopback device behind each mapped port. Message boxes are scripted;
// the keypad's modal loop is played with real key events and guarded by a watchdog.
#include "app/main_window.h"
#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "numpad/keypad_answer_seam.h"
#include "numpad/keypad_dialog.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/locale.h"
#include "platform/posix_calls.h"
#include "platform/termios2_posix.h"
#include "support/files.h"
#include "support/pty_pair.h"
#include "support/link_wait.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace porvik;

using porvik::BoxAnswer;
using porvik::test::fileBytes;
using porvik::test::PtyPair;
using porvik::test::putFile;

namespace {

std::string stored(const std::string &key)
{
    return porvik::IniFile("./porvik.ini").readString("Com485-Params", key, "<missing>");
}

std::string bytes(const std::vector<uint8_t> &v)
{
    return { v.begin(), v.end() };
}

template<class T> T *control(QWidget &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

void click(QWidget &window, const char *name)
{
    QWidget *widget = control<QWidget>(window, name);
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Clicks the box itself, wherever the style draws it.
void clickBox(QCheckBox *box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, mark.center());
}

// Types keys on the keypad each time it shows ('\n' is Enter). A watchdog cancels a keypad
// that the keys left open, so the modal loop always ends.
class KeypadKeys : public QObject
{
public:
    explicit KeypadKeys(std::string keys)
        : m_keys(std::move(keys))
    {
        qApp->installEventFilter(this);
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(10000);
        connect(&m_watchdog, &QTimer::timeout, this, [this] {
            timedOut = true;
            if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                modal->done(2);
        });
        m_watchdog.start();
    }
    ~KeypadKeys() override { qApp->removeEventFilter(this); }

    int shown = 0;
    bool timedOut = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            if (auto *keypad = qobject_cast<KeypadDialog *>(watched)) {
                ++shown;
                QTimer::singleShot(0, this, [this, keypad] { type(*keypad); });
            }
        }
        return false;
    }

private:
    void type(KeypadDialog &keypad)
    {
        m_watchdog.start();
        for (char key : m_keys) {
            QWidget *target = keypad.focusWidget() ? keypad.focusWidget() : &keypad;
            if (key == '\n')
                QTest::keyClick(target, Qt::Key_Return);
            else
                QTest::keyClick(target, key);
        }
    }

    std::string m_keys;
    QTimer m_watchdog;
};

// Root writes past permission bits by its DAC override capability. Dropping it from this
// thread's effective set for a while makes a read-only file as read-only for root as for
// anyone; it stays permitted, so the destructor can take it back.
class WithoutDacOverride
{
public:
    WithoutDacOverride()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_saved, sizeof lowered);
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutDacOverride()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutDacOverride(const WithoutDacOverride &) = delete;
    WithoutDacOverride &operator=(const WithoutDacOverride &) = delete;

private:
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_lowered = false;
};

class EndToEnd : public ::testing::Test
{
protected:
    ~EndToEnd() override { setAskNumberHandler({}); }

    static void show(QWidget &window)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Options, then the settings window as the user sees it.
    static LinkWindow &openOptions(MainWindow &form)
    {
        click(form, "ButtonOptions");
        LinkWindow *link = form.linkWindow();
        EXPECT_TRUE(link->isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(link));
        return *link;
    }

    // A click on the parameter, then the keys on the real keypad.
    static void enterOnKeypad(ParamControl *param, const std::string &keys)
    {
        KeypadKeys keypad(keys);
        QTest::mouseClick(param, Qt::LeftButton);
        EXPECT_EQ(keypad.shown, 1);
        EXPECT_FALSE(keypad.timedOut) << "the keypad stayed open";
    }

    // As the user does: once the send before has finished, as the greyed button says.
    static void send(MainWindow &form, const QString &text)
    {
        if (form.linkWindow()) {
            EXPECT_TRUE(porvik::test::waitLinkIdle(*form.linkWindow()));
        }
        control<QLineEdit>(form, "EditSend")->setText(text);
        click(form, "ButtonSend");
    }

    // What the panes hold once they show expected, or after a while of 10 ms timer ticks.
    static std::string panesAfter(MainWindow &form, const std::string &expected)
    {
        if (!QTest::qWaitFor([&] { return form.received().text() == expected; }, 3000))
            ADD_FAILURE() << "the panes did not come to show the expected bytes";
        return form.received().text();
    }

    porvik::ScopedSeparators separators { '.', ',' };
    porvik::test::ScriptedDialogs boxes;
};

TEST_F(EndToEnd, StoredWindowsSettingsStartTheLinkOnThatPortAtThatRate)
{
    PtyPair device;
    const std::string before = "; written on Windows\r\n"
                               "[Ports]\r\n"
                               "COM4="
        + device.slavePath()
        + "\r\n"
          "\r\n"
          "[Com485-Params]\r\n"
          "Port=4.0\r\n"
          "Baud=19,200\r\n";
    putFile("porvik.ini", before);

    MainWindow form;
    show(form);
    ASSERT_NE(form.linkWindow(), nullptr);
    EXPECT_TRUE(form.linkWindow()->isOpen());
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_TRUE(boxes.errors.empty());
    unsigned rate = 0;
    ASSERT_EQ(porvik::termios2::currentBaud(porvik::systemCalls(), device.masterFd(), rate), 0);
    EXPECT_EQ(rate, 19200u);

    // Start-up wrote both values back as plain number text, in the file's own line ends.
    std::string after = before;
    after.replace(after.find("Port=4.0"), 8, "Port=4");
    after.replace(after.find("Baud=19,200"), 11, "Baud=19200");
    EXPECT_EQ(fileBytes("porvik.ini"), after);

    send(form, "Kissa");
    EXPECT_EQ(bytes(device.readMaster(5)), "Kissa");
    device.writeMaster("Koira\r\n");
    EXPECT_EQ(panesAfter(form, "Koira\r\n"), "Koira\r\n");
}

// After port 5 has been typed on the keypad, OK moves the link to the device mapped as COM5;
// Cancel leaves it on COM3 with 5 stored. The next start opens COM5 either way.
struct ButtonCase
{
    const char *name;
    const char *button;
    bool moves;
};

void PrintTo(const ButtonCase &c, std::ostream *os)
{
    *os << c.name;
}

class EndToEndButtons : public EndToEnd, public ::testing::WithParamInterface<ButtonCase>
{
};

TEST_P(EndToEndButtons, KeypadEntryOfANewPortThenOkOrCancel)
{
    PtyPair com3;
    PtyPair com5;
    putFile("porvik.ini",
            "[Ports]\nCOM3=" + com3.slavePath() + "\nCOM5=" + com5.slavePath() + "\n");
    {
        MainWindow form;
        show(form);
        ASSERT_TRUE(form.linkWindow()->isOpen());
        LinkWindow &options = openOptions(form);

        enterOnKeypad(options.portParam(), "5\n");
        EXPECT_EQ(options.portParam()->value(), 5);
        EXPECT_EQ(stored("Port"), "5");

        click(options, GetParam().button);
        EXPECT_FALSE(options.isVisible());
        EXPECT_TRUE(form.linkWindow()->isOpen());
        EXPECT_TRUE(boxes.warnings.empty());

        send(form, "Kissa");
        PtyPair &now = GetParam().moves ? com5 : com3;
        PtyPair &other = GetParam().moves ? com3 : com5;
        EXPECT_EQ(bytes(now.readMaster(5)), "Kissa");
        EXPECT_TRUE(other.readMaster(1, 100).empty());
        now.writeMaster("ok");
        EXPECT_EQ(panesAfter(form, "ok"), "ok");
    }

    MainWindow restarted;
    show(restarted);
    ASSERT_TRUE(restarted.linkWindow()->isOpen());
    send(restarted, "Hiiri");
    EXPECT_EQ(bytes(com5.readMaster(5)), "Hiiri");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndButtons,
                         ::testing::Values(ButtonCase { "Ok", "ButtonOK", true },
                                           ButtonCase { "Cancel", "ButtonCancel", false }),
                         [](const ::testing::TestParamInfo<ButtonCase> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(EndToEnd, WaitSendCharsTakesTheEchoAwayFromThePanes)
{
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n");
    MainWindow form;
    show(form);
    ASSERT_TRUE(form.linkWindow()->isOpen());

    LinkWindow &options = openOptions(form);
    clickBox(options.optionBox(SendOption::WaitSame));
    click(options, "ButtonOK");
    EXPECT_EQ(stored("CBWaitSame"), "1");
    send(form, "Kissa");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.linkWindow()->sending(); }, 3000));
    QTest::qWait(100); // a few deliveries of what the link's thread read
    EXPECT_EQ(form.received().text(), "") << "the echo was read back by Send";

    openOptions(form);
    clickBox(options.optionBox(SendOption::WaitSame));
    click(options, "ButtonCancel");
    EXPECT_EQ(stored("CBWaitSame"), "0");
    send(form, "Kissa");
    EXPECT_EQ(panesAfter(form, "Kissa"), "Kissa");
    EXPECT_TRUE(boxes.warnings.empty());
}

TEST_F(EndToEnd, AMissingDeviceAtOkLeavesTheLinkClosedAndTheProgramRunning)
{
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\nCOM9=./no-such-tty\n");
    MainWindow form;
    show(form);
    ASSERT_TRUE(form.linkWindow()->isOpen());
    LinkWindow &options = openOptions(form);
    enterOnKeypad(options.portParam(), "9\n");

    boxes.answers = { BoxAnswer::Retry, BoxAnswer::Abort };
    bool openWhileBoxUp = false;
    boxes.onWarning = [&](const std::string &) {
        openWhileBoxUp |= form.linkWindow()->isOpen();
    };
    click(options, "ButtonOK");

    ASSERT_EQ(boxes.warnings.size(), 2u) << "Retry brings the box back, Abort ends it";
    EXPECT_EQ(boxes.warnings[0], boxes.warnings[1]);
    EXPECT_TRUE(boxes.warnings[0].starts_with("Error opening COM9: ./no-such-tty"))
        << boxes.warnings[0];
    EXPECT_FALSE(openWhileBoxUp) << "the old port goes before the first attempt";
    EXPECT_FALSE(form.linkWindow()->isOpen());
    EXPECT_FALSE(options.isVisible());

    // Sends are refused without a word, and the program goes on.
    boxes.onWarning = nullptr;
    send(form, "Kissa");
    click(form, "ButtonSendHex");
    QTest::qWait(50);
    EXPECT_EQ(boxes.warnings.size(), 2u);
    EXPECT_TRUE(boxes.errors.empty());
    EXPECT_EQ(form.received().text(), "");

    // Back to a port that is there, and the link talks again.
    openOptions(form);
    enterOnKeypad(options.portParam(), "3\n");
    click(options, "ButtonOK");
    ASSERT_TRUE(form.linkWindow()->isOpen());
    send(form, "Kissa");
    EXPECT_EQ(panesAfter(form, "Kissa"), "Kissa");
}

TEST_F(EndToEnd, APortNumberOutOfRangeAtStartUpIsReportedAndCanBeCorrected)
{
    putFile("porvik.ini", "[Ports]\nCOM3=loop://\n[Com485-Params]\nPort=1E300\n");
    MainWindow form;
    show(form);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Invalid floating point operation.");
    EXPECT_TRUE(boxes.warnings.empty());
    ASSERT_NE(form.linkWindow(), nullptr);
    EXPECT_FALSE(form.linkWindow()->isOpen());
    send(form, "Kissa");
    EXPECT_EQ(boxes.errors.size(), 1u);

    LinkWindow &options = openOptions(form);
    enterOnKeypad(options.portParam(), "3\n");
    click(options, "ButtonOK");
    ASSERT_TRUE(form.linkWindow()->isOpen());
    EXPECT_EQ(stored("Port"), "3");
    send(form, "Kissa");
    EXPECT_EQ(panesAfter(form, "Kissa"), "Kissa");
}

TEST_F(EndToEnd, AReadOnlySettingsFileLeavesAWorkingMainWindowWithoutALink)
{
    const std::string settings = "[Ports]\nCOM3=loop://\n[Com485-Params]\nPort=3\nBaud=9600\n";
    putFile("porvik.ini", settings);
    std::filesystem::permissions("porvik.ini",
                                 std::filesystem::perms::owner_read
                                     | std::filesystem::perms::group_read
                                     | std::filesystem::perms::others_read);
    WithoutDacOverride asAnyUser;
    ASSERT_THROW(porvik::IniFile("./porvik.ini").writeString("Com485-Params", "Baud", "9,600"),
                 porvik::SettingsWriteError)
        << "the file must refuse writes, also to this process";

    MainWindow form;
    show(form);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Unable to write to ./porvik.ini.");
    EXPECT_TRUE(boxes.warnings.empty());
    EXPECT_EQ(form.linkWindow(), nullptr);
    EXPECT_EQ(fileBytes("porvik.ini"), settings);

    // Every command leaves the missing link alone; the hex line is still checked.
    send(form, "Kissa");
    click(form, "ButtonOptions");
    click(form, "ButtonClear");
    control<QLineEdit>(form, "EditHex")->setText("0d 0g");
    click(form, "ButtonSendHex");
    QTest::qWait(50);
    ASSERT_EQ(boxes.errors.size(), 2u);
    EXPECT_EQ(boxes.errors[1], "'$0g' is not a valid integer value.");
    EXPECT_EQ(form.received().text(), "");
}

} // namespace
