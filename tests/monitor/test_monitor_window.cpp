// The bus monitor's window on ptys: frames with their direction and Modbus meaning, the
// per-address table while it listens, the capture and the report it writes, the view's bound,
// and a port that does not open.
#include "link/modbus_crc.h"
#include "monitor/monitor_window.h"
#include "support/pty_pair.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace porvik;
using namespace std::chrono_literals;

namespace {

// Each int is cut to one char and the body goes through withModbusCrc; flipping the last byte of
// such a frame makes the window report CRC bad, so the check bytes sit at the end.
std::string frame(std::initializer_list<int> bytes)
{
    std::string body;
    for (int b : bytes)
        body += char(b);
    return withModbusCrc(body);
}

// Runs the command through the shell and collects its standard output in 4096-byte reads until
// fread returns 0. The exit status is ignored, and a failed popen gives an empty string, which is
// how the tshark checks tell that the tool is missing.
std::string run(const std::string &command)
{
    std::string out;
    if (std::FILE *pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// Reads the whole file as bytes; a file that did not open gives an empty string, which the report
// test rejects.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh pty pair and a fresh window whose port A edit already holds the pair's
// slave path, so start() listens on the far end of what say() writes to the master. pty is
// declared before window, so it is built first and destroyed last.
class MonitorWindowOnPty : public testing::Test
{
protected:
    MonitorWindowOnPty() { window.portAEdit()->setText(QString::fromStdString(pty.slavePath())); }

    // A frame on the line, then the silence that ends it (far beyond 3.5 characters).
    void say(const std::string &bytes)
    {
        // A short write is a fatal failure, but ASSERT returns only from say, so every caller
        // wraps say in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(pty.writeMaster(bytes), bytes.size());
        // These 15 ms also give the lower bound that the first test checks for the answer's
        // response time.
        std::this_thread::sleep_for(15ms);
    }
    QString cell(int row, int column) const
    {
        // Reads the display text of one frame-view cell through the model; the column comes from
        // the Column enum below.
        const QAbstractItemModel *model = window.frameView()->model();
        return model->data(model->index(row, column)).toString();
    }
    // The statistics table's row of an address, as its cells; empty when it has none.
    QStringList statsOf(int address) const
    {
        // Rows are matched by the decimal address in column 0, and the first match wins.
        // QStringList::value gives an empty string for a missing index, so callers can poll a
        // column of a row that does not exist yet without going out of bounds.
        const QTableWidget *t = window.statsTable();
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0)->text() != QString::number(address))
                continue;
            QStringList cells;
            for (int c = 0; c < t->columnCount(); ++c)
                cells << t->item(r, c)->text();
            return cells;
        }
        return {};
    }

    test::PtyPair pty;
    MonitorWindow window;
};

// Column indices of the frame view, from 0 for Time to 6 for CallOuts; cell() reads the right
// column only while this order matches the model's.
enum Column { Time, Port, Direction, Bytes, Modbus, Ended, CallOuts };

TEST_F(MonitorWindowOnPty, FramesArePairedNamedAndCountedWhileItListens)
{
    // 19200 baud is set before start; once started, Start and the port edit must be disabled and
    // the resolution label filled.
    window.baudBox()->setCurrentText(QStringLiteral("19200"));
    window.captureEdit()->setText(QStringLiteral("bus.pcapng"));
    // The spy counts monitoringChanged emissions: one after start, and a second after stop,
    // checked further on.
    QSignalSpy changed(&window, &MonitorWindow::monitoringChanged);
    // On failure the state label's text is printed, since that is where the window says why the
    // port did not open.
    ASSERT_TRUE(window.start()) << window.stateLabel()->text().toStdString();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(window.startButton()->isEnabled());
    EXPECT_FALSE(window.portAEdit()->isEnabled());
    EXPECT_FALSE(window.resolutionLabel()->text().isEmpty());

    // Address 0x11 (17), function 3, start register 0x006B, two registers; this becomes row 0,
    // named Read Holding Registers.
    const std::string request = frame({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x02 });
    // 0xFF data survives the port's error marking.
    const std::string answer = frame({ 0x11, 0x03, 0x04, 0xFF, 0xFF, 0x00, 0x01 });
    const std::string toTwo = frame({ 0x02, 0x03, 0x00, 0x01, 0x00, 0x01 });
    // Address 2 gets a request and then an exception answer: 0x83 is function 3 with its top bit
    // set, and code 2 shows as Illegal Data Address in row 3.
    const std::string exception = frame({ 0x02, 0x83, 0x02 });
    // XOR with 0x5A changes the last check byte, so the frame to address 5 arrives with a bad CRC
    // and becomes row 4.
    std::string spoiled = frame({ 0x05, 0x06, 0x00, 0x01, 0x00, 0x07 });
    spoiled.back() = char(spoiled.back() ^ 0x5A);
    // An answer from address 9 with no request before it, which becomes row 5.
    const std::string unasked = frame({ 0x09, 0x03, 0x02, 0x12, 0x34 });
    // Frames go out in this order, each followed by say's silence, so rows 0 to 5 of the view
    // follow the list.
    for (const std::string *f :
         std::initializer_list<const std::string *> { &request, &answer, &toTwo, &exception, &spoiled, &unasked })
        ASSERT_NO_FATAL_FAILURE(say(*f));

    // The table fills while the run goes on, at its own pace.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statsOf(2).value(5) == QStringLiteral("1"); }, 5000));
    EXPECT_TRUE(window.monitoring());
    // Address 17 saw one request and one answer, so columns 1 and 2 read 1 and columns 3 to 7 read
    // 0; the row has 11 cells in all.
    const QStringList seventeen = statsOf(17);
    ASSERT_EQ(seventeen.size(), 11);
    EXPECT_EQ(seventeen.mid(1, 7), QStringList({ "1", "1", "0", "0", "0", "0", "0" }));
    EXPECT_FALSE(seventeen[8].isEmpty()); // a median response time
    EXPECT_EQ(statsOf(5).value(4), QStringLiteral("1")); // CRC bad
    EXPECT_EQ(statsOf(9).value(6), QStringLiteral("1")); // answered, unasked

    // At least six rows, one for each frame sent, in sending order.
    ASSERT_GE(window.viewFrames(), 6);
    EXPECT_EQ(cell(0, Direction), QStringLiteral("request"));
    EXPECT_EQ(cell(0, Modbus), QStringLiteral("request to 17: Read Holding Registers"));
    EXPECT_EQ(cell(0, Port), QStringLiteral("A"));
    EXPECT_EQ(cell(1, Direction), QStringLiteral("answer"));
    EXPECT_TRUE(cell(1, Modbus).startsWith(QStringLiteral("answer from 17: Read Holding Registers after ")))
        << cell(1, Modbus).toStdString();
    // A pty has no line: the answer came at least the 15 ms the far end waited after the
    // request, with no line time taken off.
    const double responseMs = cell(1, Modbus).section(QLatin1Char(' '), -2, -2).toDouble();
    // section(' ', -2, -2) takes the next-to-last space-separated word of the Modbus text, so the
    // time must be followed by exactly one more word; a text in another layout reads as 0 and
    // fails here.
    EXPECT_GE(responseMs, 15.0) << cell(1, Modbus).toStdString();
    EXPECT_LT(responseMs, 1000.0);
    // startsWith, because the check bytes follow these seven bytes in the same cell.
    EXPECT_TRUE(cell(1, Bytes).startsWith(QStringLiteral("11 03 04 FF FF 00 01"))) << cell(1, Bytes).toStdString();
    // The frame was ended by the silence after it, which the Ended column shows as gap.
    EXPECT_EQ(cell(1, Ended), QStringLiteral("gap"));
    EXPECT_TRUE(cell(1, CallOuts).isEmpty());
    EXPECT_TRUE(cell(3, Modbus).contains(QStringLiteral("Illegal Data Address")));
    EXPECT_EQ(cell(4, CallOuts), QStringLiteral("CRC bad"));
    EXPECT_EQ(cell(5, CallOuts), QStringLiteral("answer without request"));

    // Stopping emits monitoringChanged a second time and enables Start again.
    window.stop();
    EXPECT_EQ(changed.size(), 2);
    EXPECT_FALSE(window.monitoring());
    EXPECT_TRUE(window.startButton()->isEnabled());

    // The capture as Wireshark reads it: every frame, with its function and exception code.
    if (run("tshark --version >/dev/null 2>&1 && echo yes").empty())
        GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
    // One line per frame, function code and exception code separated by a tab: the exception
    // answer reads 3 with code 2 and the spoiled frame still reads 6, so all six frames, the bad
    // CRC included, are in the capture in sending order.
    EXPECT_EQ(run("tshark -n -r bus.pcapng -T fields -e modbus.func_code "
                  "-e modbus.exception_code 2>/dev/null"),
              "3\t\n3\t\n3\t\n3\t2\n6\t\n3\t\n");
}

TEST_F(MonitorWindowOnPty, ReportIsSavedAsTextOrJson)
{
    ASSERT_TRUE(window.start());
    // Function 4 to address 7 and its two-byte answer 0x002A, giving one address with one answer
    // in the report.
    ASSERT_NO_FATAL_FAILURE(say(frame({ 0x07, 0x04, 0x00, 0x00, 0x00, 0x01 })));
    ASSERT_NO_FATAL_FAILURE(say(frame({ 0x07, 0x04, 0x02, 0x00, 0x2A })));
    // Both frames must reach the view before stop, or the report could lack the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.viewFrames() == 2; }, 5000));
    window.stop();

    for (const char *name : { "report.txt", "report.json" }) {
        SCOPED_TRACE(name);
        // setReportAsker supplies the function saveReport asks for a file name; this one returns
        // the loop's name, and the two branches below check that .json gets the JSON report and
        // .txt the text one.
        window.setReportAsker([name](QWidget *, const QString &) { return QString::fromLatin1(name); });
        window.saveReport();
        const std::string saved = fileText(name);
        ASSERT_FALSE(saved.empty());
        if (std::string(name).ends_with(".json")) {
            // The saved JSON must match reportJson byte for byte; the parse then finds one
            // address, 7, with one answer.
            EXPECT_EQ(saved, window.reportJson());
            const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(saved)).object();
            const QJsonArray addresses = root.value(QStringLiteral("addresses")).toArray();
            ASSERT_EQ(addresses.size(), 1);
            EXPECT_EQ(addresses[0].toObject().value(QStringLiteral("address")).toInt(), 7);
            EXPECT_EQ(addresses[0].toObject().value(QStringLiteral("answers")).toInt(), 1);
        } else {
            EXPECT_EQ(saved, window.reportText());
            // The text report names the port it listened on.
            EXPECT_NE(saved.find(pty.slavePath()), std::string::npos);
        }
    }
}

// Hours of traffic keep the view to its limit; the statistics keep every frame.
TEST_F(MonitorWindowOnPty, ViewKeepsTheNewestFramesAndTheStatisticsAll)
{
    // The view keeps at most three rows while all eight frames are still counted.
    window.setViewLimit(3);
    ASSERT_TRUE(window.start());
    // Eight requests to address 1, register i from 0 to 7, none of them answered.
    for (int i = 0; i < 8; ++i)
        ASSERT_NO_FATAL_FAILURE(say(frame({ 0x01, 0x03, 0x00, i, 0x00, 0x01 })));
    // The wait is on the monitor's frame count rather than on the view, and pollNow runs before
    // the view is read, so all eight frames have been counted when the view is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.monitor()->counts().frames == 8; }, 5000));
    window.pollNow();
    EXPECT_EQ(window.viewFrames(), 3);
    // 8 frames minus the 3 kept gives 5 dropped from the view.
    EXPECT_EQ(window.droppedFromView(), 5u);
    // The newest request is the last row shown.
    EXPECT_TRUE(cell(2, Bytes).startsWith(QStringLiteral("01 03 00 07"))) << cell(2, Bytes).toStdString();
    window.stop();
    // stats() is indexed by address; address 1 got 8 requests and 8 went without an answer,
    // although the view holds only 3.
    EXPECT_EQ(window.monitor()->modbus().stats()[1].requests, 8u);
    EXPECT_EQ(window.monitor()->modbus().stats()[1].noAnswer, 8u);
}

// The view follows the newest frame as they come, batch after batch, until the user scrolls
// up; then it stays where they put it.
TEST_F(MonitorWindowOnPty, ViewFollowsTheNewestFrameUntilScrolledAway)
{
    // The window is shown and exposed so the frame view has a real height and a scroll range for
    // the checks below.
    window.resize(900, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.start());
    QScrollBar *bar = window.frameView()->verticalScrollBar();
    // feed sends count frames starting at register from, waits until the monitor's total reaches
    // from + count, then polls and lets the view settle for 50 ms. ASSERTs inside return only from
    // the lambda, hence ASSERT_NO_FATAL_FAILURE at each call.
    const auto feed = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            ASSERT_NO_FATAL_FAILURE(say(frame({ 0x01, 0x03, 0x00, i, 0x00, 0x01 })));
            // After every fifth frame (i = 4, 9, 14, ...) the event loop runs for 30 ms, so frames
            // arrive in several batches.
            if (i % 5 == 4)
                QTest::qWait(30); // in several batches
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.monitor()->counts().frames == std::uint64_t(from + count); },
            5000));
        window.pollNow();
        QTest::qWait(50);
    };
    ASSERT_NO_FATAL_FAILURE(feed(0, 40));
    // Forty rows overflow the 400-pixel window, so the bar has a range, and after the feed it must
    // sit at the bottom.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled to the top by the user's action, the view must stay at 0 while ten more frames
    // arrive.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QTest::qWait(20);
    ASSERT_NO_FATAL_FAILURE(feed(40, 10));
    EXPECT_EQ(bar->value(), 0);
    window.stop();
}

// An adapter pulled out while the window listens: the capture marks the gap, the state line
// says so, and listening resumes on the device that comes back under the same name.
TEST(MonitorWindow, ADeviceLostAndBackIsMarkedAndListenedToAgain)
{
    // The window listens on this link name, so the device behind it can be removed and replaced;
    // create_symlink throws if ttyBus already exists.
    const std::filesystem::path link = std::filesystem::absolute("ttyBus");
    // Held in a unique_ptr so the pair can be destroyed and a new one made behind the same link.
    auto pty = std::make_unique<test::PtyPair>();
    std::filesystem::create_symlink(pty->slavePath(), link);
    MonitorWindow window;
    window.portAEdit()->setText(QString::fromStdString(link.string()));
    window.captureEdit()->setText(QStringLiteral("loss.pcapng"));
    ASSERT_TRUE(window.start()) << window.stateLabel()->text().toStdString();
    const std::string request = frame({ 0x03, 0x03, 0x00, 0x01, 0x00, 0x01 });
    ASSERT_EQ(pty->writeMaster(request), request.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.viewFrames() == 1; }, 5000));

    // Closing the master and removing the link takes both the device and its name away while the
    // window listens.
    pty->closeMaster();
    std::filesystem::remove(link);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.stateLabel()->text().contains(QStringLiteral("lost")); }, 10000))
        << window.stateLabel()->text().toStdString();
    // A new pty pair behind the same link name; within 10 s the state line must say back.
    pty = std::make_unique<test::PtyPair>();
    std::filesystem::create_symlink(pty->slavePath(), link);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.stateLabel()->text().contains(QStringLiteral("back")); }, 10000))
        << window.stateLabel()->text().toStdString();
    ASSERT_EQ(pty->writeMaster(request), request.size());
    // Two frames in all: the request before the loss and the one sent after the device came back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.monitor()->counts().frames == 2; }, 5000));
    window.stop();
    // The loss counts as exactly one gap, and address 3 got both requests.
    EXPECT_EQ(window.monitor()->counts().gaps, 1u);
    EXPECT_EQ(window.monitor()->modbus().stats()[3].requests, 2u);

    if (run("tshark --version >/dev/null 2>&1 && echo yes").empty())
        GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
    // The capture's frame comments must mention the loss.
    const std::string comments = run("tshark -n -r loss.pcapng -T fields -e frame.comment 2>/dev/null");
    EXPECT_NE(comments.find("lost"), std::string::npos) << comments;
}

TEST(MonitorWindow, PortThatDoesNotOpenSaysWhyAndNothingListens)
{
    MonitorWindow window;
    // A path whose directory does not exist, so the port cannot open.
    window.portAEdit()->setText(QStringLiteral("/nonexistent/ttyUSB9"));
    QSignalSpy changed(&window, &MonitorWindow::monitoringChanged);
    EXPECT_FALSE(window.start());
    EXPECT_FALSE(window.monitoring());
    // No monitoringChanged emission, and the state label names the path that failed.
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(window.stateLabel()->text().contains(QStringLiteral("/nonexistent/ttyUSB9")))
        << window.stateLabel()->text().toStdString();
    // The controls stay as they were before start: Start enabled, Stop disabled.
    EXPECT_TRUE(window.startButton()->isEnabled());
    EXPECT_FALSE(window.stopButton()->isEnabled());
}

} // namespace
