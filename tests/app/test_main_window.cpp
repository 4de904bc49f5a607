#include "app/main_window.h"
#include "link/hex_dump.h"
#include "link/link_thread_seam.h"
#include "linktest/link_test_window.h"
#include "monitor/monitor_window.h"
#include "support/font_variants.h"
#include "support/link_wait.h"
#include "support/pty_pair.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace porvik;

using porvik::test::PortScript;
using porvik::test::ScriptedDialogs;

namespace {

void writeSettings(const std::string &text)
{
    std::ofstream("porvik.ini", std::ios::binary) << text;
}

template<typename T> T *child(const MainWindow &form, const char *name)
{
    T *w = form.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no control " << name;
    return w;
}

int countCalls(const PortScript &script, const std::string &prefix)
{
    return int(std::count_if(script.calls.begin(), script.calls.end(),
                             [&](const std::string &c) { return c.rfind(prefix, 0) == 0; }));
}

// ---------------------------------------------------------------- the hex line

struct HexCase
{
    const char *name;
    std::string line;
    bool sent; // whether Send is reached at all
    std::string bytes; // what it writes
    std::string error; // the error box, if any
};

void PrintTo(const HexCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string pairs(int count, const char *pair)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += std::string(pair) + " ";
    return s;
}

class HexLine : public testing::TestWithParam<HexCase>
{
};

TEST_P(HexLine, SendHexWritesTheParsedBytesOrShowsTheError)
{
    const HexCase &c = GetParam();
    ScriptedDialogs boxes;
    auto script = std::make_shared<PortScript>();
    MainWindow form(porvik::test::recordingOpener(script));
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    child<QLineEdit>(form, "EditHex")->setText(QString::fromLatin1(c.line));

    // Through the event system, as the user's click: an error reaches the standard box.
    QTest::mouseClick(child<QPushButton>(form, "ButtonSendHex"), Qt::LeftButton);
    ASSERT_TRUE(porvik::test::waitLinkIdle(*form.linkWindow()));

    EXPECT_EQ(countCalls(*script, "write("), c.sent ? 1 : 0);
    EXPECT_EQ(script->written, c.bytes);
    if (c.error.empty())
        EXPECT_TRUE(boxes.errors.empty());
    else
        EXPECT_EQ(boxes.errors, std::vector<std::string> { c.error });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexLine,
    testing::Values(
        HexCase { "Blank", "0d 0a", true, "\r\n", "" },
        HexCase { "NoSeparator", "0D0A", true, "\r\n", "" },
        HexCase { "Comma", "0d,0a", true, "\r\n", "" },
        HexCase { "Dollars", "$0d$0a", true, "\r\n", "" },
        HexCase { "SeparatorsRepeatedAndMixed", "0d ; 0a", true, "\r\n", "" },
        HexCase { "SlashPipeAndCase", "fF/00|7e", true, std::string("\xff\x00\x7e", 3), "" },
        HexCase { "LoneLastCharacterIgnored", "0d 0", true, "\r", "" },
        HexCase { "EmptyLineSendsNothingButSends", "", true, "", "" },
        HexCase { "SingleCharacter", "a", true, "", "" },
        HexCase { "InvalidPair", "0d 0g", false, "", "'$0g' is not a valid integer value." },
        HexCase { "SeparatorAsSecondCharacter", "1 2", false, "",
                  "'$1 ' is not a valid integer value." },
        HexCase { "ThreeHundredPairs", pairs(300, "5a"), true, std::string(255, 'Z'), "" },
        HexCase { "BadPairPastTheCap", pairs(300, "5a") + "zz", false, "",
                  "'$zz' is not a valid integer value." }),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- the text line

TEST(MainWindow, TextLineIsLatin1CutTo255Bytes)
{
    ScriptedDialogs boxes;
    auto script = std::make_shared<PortScript>();
    MainWindow form(porvik::test::recordingOpener(script));
    QLineEdit *edit = child<QLineEdit>(form, "EditSend");
    QPushButton *send = child<QPushButton>(form, "ButtonSend");
    // The send runs on the link's thread; what it wrote is read once it is done.
    auto sent = [&] {
        EXPECT_TRUE(porvik::test::waitLinkIdle(*form.linkWindow()));
        return std::exchange(script->written, std::string());
    };

    edit->setText(QString::fromUtf8("a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80z")); // a ä € 😀 z
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(sent(), "a\xe4??z");

    edit->setText(QString(300, QLatin1Char('x')));
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(sent(), std::string(255, 'x'));
    EXPECT_TRUE(boxes.errors.empty());
}

// ---------------------------------------------------------------- on the loopback device

class LoopbackForm : public testing::Test
{
protected:
    void SetUp() override
    {
        writeSettings("[Ports]\nCOM3=loop://\n");
        form = std::make_unique<MainWindow>();
        ASSERT_TRUE(form->linkWindow() && form->linkWindow()->isOpen());
    }
    void TearDown() override { form.reset(); }

    bool waitForText(const std::string &text)
    {
        return QTest::qWaitFor([&] { return form->received().text() == text; }, 3000);
    }

    ScriptedDialogs boxes;
    std::unique_ptr<MainWindow> form;
};

TEST_F(LoopbackForm, WindowAsTheUserFindsIt)
{
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->windowTitle(), "Porvik");
    EXPECT_EQ(child<QLineEdit>(*form, "EditSend")->text(), "Kissa");
    EXPECT_EQ(child<QLineEdit>(*form, "EditHex")->text(), "0d 0a");
    EXPECT_EQ(child<QPushButton>(*form, "ButtonSendHex")->text(), "Send&Hex");
    form->show();
    EXPECT_EQ(form->findChild<QWidget *>("LabelHex")->height(), 151);
    form->resize(form->width(), form->height() + 100); // the text pane takes what is gained
    QApplication::processEvents();
    EXPECT_EQ(form->findChild<QWidget *>("LabelHex")->height(), 151);
    EXPECT_EQ(child<QSplitter>(*form, "Splitter1")->handleWidth(), 8);
    EXPECT_FALSE(form->linkWindow()->isVisible());
}

TEST_F(LoopbackForm, KissaAndEnterComeBackInBothPanes)
{
    form->show();
    QLineEdit *edit = child<QLineEdit>(*form, "EditSend");
    edit->clear();
    QTest::keyClicks(edit, "Kissa");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(waitForText("Kissa"));
    EXPECT_EQ(form->received().hexText(), "4B 69 73 73 61 ");

    // Enter in the hex line sends the text line too: Send is the default button.
    QTest::keyClick(child<QLineEdit>(*form, "EditHex"), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(waitForText("KissaKissa"));

    // And Send&Hex sends the hex line, shown as a line break.
    QTest::mouseClick(child<QPushButton>(*form, "ButtonSendHex"), Qt::LeftButton);
    ASSERT_TRUE(waitForText("KissaKissa\r\n"));
    EXPECT_EQ(form->received().lineCount(), 2u);
    EXPECT_EQ(form->received().hexText(), "4B 69 73 73 61 4B 69 73 73 61 0D 0A ");

    // Enter on a focused button presses that button.
    QTest::keyClick(child<QPushButton>(*form, "ButtonClear"), Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_EQ(form->received().size(), 0u);
    EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(LoopbackForm, ClearEmptiesThePanesOnly)
{
    QTest::mouseClick(child<QPushButton>(*form, "ButtonSend"), Qt::LeftButton);
    ASSERT_TRUE(waitForText("Kissa"));

    QTest::mouseClick(child<QPushButton>(*form, "ButtonClear"), Qt::LeftButton);
    EXPECT_EQ(form->received().size(), 0u);
    EXPECT_EQ(form->findChild<HexPane *>("LabelHex")->rowCount(), 0u);
    EXPECT_EQ(child<QLineEdit>(*form, "EditSend")->text(), "Kissa");
    EXPECT_EQ(child<QLineEdit>(*form, "EditHex")->text(), "0d 0a");
    EXPECT_TRUE(form->linkWindow()->isOpen());

    QTest::mouseClick(child<QPushButton>(*form, "ButtonSendHex"), Qt::LeftButton);
    ASSERT_TRUE(waitForText("\r\n"));
    EXPECT_EQ(form->findChild<HexPane *>("LabelHex")->rowText(0), "0D 0A ");
}

TEST_F(LoopbackForm, OptionsShowsTheLinkWindowBesideTheMainWindow)
{
    form->show();
    QTest::mouseClick(child<QPushButton>(*form, "ButtonOptions"), Qt::LeftButton);
    ASSERT_TRUE(form->linkWindow()->isVisible());
    EXPECT_TRUE(form->linkWindow()->isWindow());
    EXPECT_FALSE(form->linkWindow()->isModal());
    EXPECT_TRUE(form->isEnabled());

    // Pressed again while open: the same window, still open.
    QTest::mouseClick(child<QPushButton>(*form, "ButtonOptions"), Qt::LeftButton);
    EXPECT_TRUE(form->linkWindow()->isVisible());
    EXPECT_EQ(form->findChildren<LinkWindow *>().size(), 1);
}

// ---------------------------------------------------------------- on a pty device

// A main window whose COM3 is a pty.
class MainWindowOnPty : public testing::Test
{
protected:
    // Opens the window with the settings lines given besides.
    void open(const std::string &moreSettings = "")
    {
        writeSettings("[Ports]\nCOM3=" + pty.slavePath() + "\n" + moreSettings);
        form = std::make_unique<MainWindow>();
        ASSERT_TRUE(form->linkWindow() && form->linkWindow()->isOpen()) << boxes.warnings.size();
    }
    static std::string bytes(int count, int factor, int shift = 0)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += char((i + shift) * factor % 251);
        return out;
    }

    ScriptedDialogs boxes;
    porvik::test::PtyPair pty;
    std::unique_ptr<MainWindow> form;
};

// The link's thread reads as bytes come; the panes take them at the screen's pace, all of them,
// once each and in order, also when the line brings more than the kernel's buffer holds.
TEST_F(MainWindowOnPty, BytesReachThePanesWholeAndInOrderWithoutAPollTimer)
{
    ASSERT_NO_FATAL_FAILURE(open());
    for (const std::size_t count : { std::size_t(600), std::size_t(60000) }) {
        SCOPED_TRACE(count);
        form->clearPanes();
        const std::string sent = bytes(int(count), 37);
        std::thread writer([&] { pty.writeMaster(sent); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->received().size() >= sent.size(); }, 5000));
        writer.join();
        EXPECT_EQ(form->received().text(), sent);
        EXPECT_EQ(form->received().hexText(), hexDump(sent));
    }
    EXPECT_TRUE(form->findChildren<QTimer *>(QStringLiteral("TimerRead")).isEmpty());
    EXPECT_TRUE(boxes.errors.empty());
}

// A send by keyboard reaches the line as the key is pressed: the test handles no event after
// the key, so a send that waits for the button's animated click (a mnemonic's, 100 ms) never
// goes.
struct KeyCase
{
    const char *name;
    const char *focus; // the control the key goes to
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::string sent;
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class SendByKey : public MainWindowOnPty, public testing::WithParamInterface<KeyCase>
{
};

TEST_P(SendByKey, GoesToTheLineWithTheKeyNotAfterTheClickAnimation)
{
    const KeyCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open());
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QWidget *focus = child<QWidget>(*form, c.focus);
    focus->setFocus();
    QTest::keyClick(focus, c.key, c.modifiers);
    const std::vector<uint8_t> heard = pty.readMaster(c.sent.size(), 1000);
    EXPECT_EQ(std::string(heard.begin(), heard.end()), c.sent);
    EXPECT_TRUE(boxes.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, SendByKey,
    testing::Values(KeyCase { "AltS", "EditSend", Qt::Key_S, Qt::AltModifier, "Kissa" },
                    KeyCase { "AltH", "EditSend", Qt::Key_H, Qt::AltModifier, "\r\n" },
                    KeyCase { "ReturnInTheTextLine", "EditSend", Qt::Key_Return, {}, "Kissa" },
                    KeyCase {
                        "ReturnOnTheFocusedSendHex", "ButtonSendHex", Qt::Key_Return, {}, "\r\n" }),
    [](const testing::TestParamInfo<KeyCase> &p) { return std::string(p.param.name); });

// While the bus monitor listens (Alt+M opens it), nothing leaves this window's link: the send
// buttons are unavailable and say why, and Enter sends nothing; once it stops, they send again.
TEST_F(MainWindowOnPty, SendControlsWaitWhileTheMonitorListens)
{
    ASSERT_NO_FATAL_FAILURE(open());
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_M, Qt::AltModifier);
    MonitorWindow *monitor = form->monitorWindow();
    ASSERT_TRUE(monitor && monitor->isVisible());

    porvik::test::PtyPair bus;
    monitor->portAEdit()->setText(QString::fromStdString(bus.slavePath()));
    ASSERT_TRUE(monitor->start()) << monitor->stateLabel()->text().toStdString();
    for (const char *name : { "ButtonSend", "ButtonSendHex" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(child<QPushButton>(*form, name)->isEnabled());
        EXPECT_TRUE(child<QPushButton>(*form, name)->toolTip().contains(QStringLiteral("monitor")));
    }
    QTest::keyClick(child<QLineEdit>(*form, "EditSend"), Qt::Key_Return);
    form->sendHex();
    // The link test sends too: its Start waits, and a start asked for anyway sends nothing.
    LinkTestWindow *linkTest = form->linkTestWindow();
    ASSERT_NE(linkTest, nullptr);
    auto *start = linkTest->findChild<QPushButton *>(QStringLiteral("ButtonStart"));
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(start->toolTip().contains(QStringLiteral("monitor")));
    linkTest->start();
    EXPECT_FALSE(linkTest->running());
    EXPECT_TRUE(pty.readMaster(1, 200).empty());

    monitor->close(); // closing the monitor ends its run
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(start->toolTip().isEmpty());
    EXPECT_FALSE(monitor->monitoring());
    for (const char *name : { "ButtonSend", "ButtonSendHex" }) {
        EXPECT_TRUE(child<QPushButton>(*form, name)->isEnabled());
        EXPECT_TRUE(child<QPushButton>(*form, name)->toolTip().isEmpty());
    }
    QTest::keyClick(child<QLineEdit>(*form, "EditSend"), Qt::Key_Return);
    const std::vector<uint8_t> heard = pty.readMaster(5, 1000);
    EXPECT_EQ(std::string(heard.begin(), heard.end()), "Kissa");
    EXPECT_TRUE(boxes.errors.empty());
}

std::string fileText(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MainWindowOnPty, CaptureFileHoldsEveryReceivedByteAcrossClear)
{
    std::ofstream("capture.bin") << "from an earlier run";
    ASSERT_NO_FATAL_FAILURE(open("[Receive]\nCaptureFile=capture.bin\n"));
    EXPECT_EQ(fileText("capture.bin"), "");
    std::string sent;
    for (int part = 0; part < 2; ++part) {
        const std::string more = bytes(700, 37, part);
        sent += more;
        ASSERT_EQ(pty.writeMaster(more), more.size());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->received().size() == 700; }, 3000));
        form->clearPanes();
    }
    // Handed to the system within a tenth of a second, while the program runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileText("capture.bin") == sent; }, 3000));
    form.reset();
    EXPECT_EQ(fileText("capture.bin"), sent);
    EXPECT_TRUE(boxes.errors.empty());
}

// A quiet line costs no wake-ups, yet the answer to a send shows within a frame or two.
TEST(MainWindow, ASendOnAQuietLineIsAnsweredAtOnce)
{
    ScriptedDialogs boxes;
    writeSettings("[Ports]\nCOM3=loop://\n");
    MainWindow form;
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    std::string echoed;
    for (const char *button : { "ButtonSend", "ButtonSendHex" }) {
        SCOPED_TRACE(button);
        QTest::qWait(300);
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(child<QPushButton>(form, button), Qt::LeftButton);
        echoed += button == std::string("ButtonSend") ? "Kissa" : "\r\n";
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.received().text() == echoed; }, 3000));
        EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(boxes.errors.empty());
}

// The end of a send reaches this window by the link's notifier alone: nobody delivers by hand
// here, only the event loop runs.
TEST(MainWindow, SendIsAvailableAgainSoonAfterASendByTheEventLoopAlone)
{
    ScriptedDialogs boxes;
    writeSettings("[Ports]\nCOM3=loop://\n");
    MainWindow form;
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    auto *send = child<QPushButton>(form, "ButtonSend");
    // The send is held on the link's thread until the click has greyed the button.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    setJobTakenHook([released, first = true]() mutable {
        if (std::exchange(first, false))
            released.wait();
    });
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_FALSE(send->isEnabled());
    const auto start = std::chrono::steady_clock::now();
    release.set_value();
    const bool enabled = QTest::qWaitFor([&] { return send->isEnabled(); }, 3000);
    const auto took = std::chrono::steady_clock::now() - start;
    setJobTakenHook({});
    ASSERT_TRUE(enabled);
    EXPECT_LE(took, std::chrono::milliseconds(100));
    EXPECT_EQ(form.received().text(), "Kissa");
    EXPECT_TRUE(boxes.errors.empty());
}

TEST(MainWindow, CaptureFileThatCannotBeCreatedIsReportedAndReceivingGoesOn)
{
    ScriptedDialogs boxes;
    writeSettings("[Ports]\nCOM3=loop://\n[Receive]\nCaptureFile=no-such-folder/capture.bin\n");
    MainWindow form;
    EXPECT_EQ(boxes.errors,
              std::vector<std::string> { "Unable to write to no-such-folder/capture.bin." });
    ASSERT_TRUE(form.linkWindow() && form.linkWindow()->isOpen());
    QTest::mouseClick(child<QPushButton>(form, "ButtonSend"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.received().text() == "Kissa"; }, 3000));
    EXPECT_EQ(boxes.errors.size(), 1u);
}

// ---------------------------------------------------------------- start-up failures

TEST(MainWindow, LinkExistsWhileThePortErrorBoxIsUp)
{
    ScriptedDialogs boxes;
    writeSettings("[Ports]\nCOM3=" + (std::filesystem::current_path() / "no-such-tty").string()
                  + "\n");
    bool checked = false;
    boxes.onWarning = [&](const std::string &) {
        // What a timer tick during the box finds.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *f = qobject_cast<MainWindow *>(w)) {
                EXPECT_NE(f->linkWindow(), nullptr);
                f->pollReceived();
                checked = true;
            }
        }
    };
    MainWindow form;
    EXPECT_TRUE(checked);
    ASSERT_EQ(boxes.warnings.size(), 1u);
    EXPECT_EQ(boxes.warnings[0].rfind("Error opening COM3: ", 0), 0u) << boxes.warnings[0];
    ASSERT_NE(form.linkWindow(), nullptr);
    EXPECT_FALSE(form.linkWindow()->isOpen());

    // The window goes on with a closed link.
    QTest::mouseClick(child<QPushButton>(form, "ButtonSend"), Qt::LeftButton);
    form.pollReceived();
    EXPECT_EQ(form.received().size(), 0u);
    EXPECT_TRUE(boxes.errors.empty());
}

TEST(MainWindow, WorksWithoutALinkWhenItCannotBeCreated)
{
    ScriptedDialogs boxes;
    // A settings file too large to be one cannot be written, so the link's parameters fail
    // to store their values while the link is built.
    writeSettings("[Ports]\nCOM3=loop://\n");
    std::filesystem::resize_file("porvik.ini", 17u * 1024 * 1024);
    MainWindow form;
    EXPECT_EQ(form.linkWindow(), nullptr);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0].rfind("Unable to write to ", 0), 0u) << boxes.errors[0];

    form.show();
    for (const char *button : { "ButtonSend", "ButtonSendHex", "ButtonOptions", "ButtonClear" })
        QTest::mouseClick(child<QPushButton>(form, button), Qt::LeftButton);
    form.pollReceived();
    QTest::qWait(30);
    EXPECT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(form.received().size(), 0u);
}

class MainWindowFonts : public testing::TestWithParam<porvik::test::FontVariant>
{
};

// Another machine's fonts move and resize nothing in the main window.
TEST_P(MainWindowFonts, KeepTheStoredGeometry)
{
    ScriptedDialogs boxes;
    MainWindow form(porvik::test::recordingOpener(std::make_shared<PortScript>()));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.size(), QSize(469, 379));
    const std::vector<std::string> before = porvik::test::geometries(form);
    porvik::test::useFontVariant(form, GetParam());
    QApplication::processEvents();
    EXPECT_EQ(porvik::test::geometries(form), before);
}

INSTANTIATE_TEST_SUITE_P(Variants, MainWindowFonts, testing::ValuesIn(porvik::test::kFontVariants),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
