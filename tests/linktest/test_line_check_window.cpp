// The link test window's two-port check: "Receive on" names a second port, and the sweep runs
// on two channels over two ptys joined by a wire (pty_wire.h) that flips one bit of A's stream
// at a known place. The window shows the rate under test, the results per direction and rate, and the
// diagnosis, saves the line check's report, lends the link's port and takes it back.
#include "link/device_names.h"
#include "linktest/link_test_inputs.h"
#include "linktest/link_test_window.h"
#include "linktest/report_file_dialog.h"
#include "linktest_fakes.h"
#include "support/files.h"
#include "support/font_variants.h"
#include "support/pty_pair.h"
#include "support/pty_wire.h"
#include "window_fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace porvik;
using porvik::test::FakeFarEnd;
using porvik::test::PtyPair;
using porvik::test::PtyWire;
using porvik::test::waitForEnd;

namespace {

// The link on COM3 at 9600; counts how often its port was lent and taken back.
struct Inputs final : LinkTestInputs
{
    LinkSettingsSummary settings { 3, "", 9600 };
    int lent = 0, takenBack = 0;

    LinkSettingsSummary linkSettings() const override { return settings; }
    std::string textLineBytes() const override { return {}; }
    bool hexLineBytes(std::string &, std::string &) const override { return false; }
    bool lendPort() override
    {
        ++lent;
        return true;
    }
    void takePortBack() override { ++takenBack; }
};

template<typename T> T *child(const QWidget &window, const char *name)
{
    T *w = window.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no control " << name;
    return w;
}

std::string text(const QWidget &window, const char *name)
{
    const QLabel *label = child<QLabel>(window, name);
    return label ? label->text().toStdString() : std::string();
}

class LineCheckWindow : public testing::Test
{
protected:
    LineCheckWindow()
    {
        window.setPortOpener([this](int port) {
            const std::string device = port == 3 ? a.slavePath()
                : port == 4                      ? b.slavePath()
                                                 : std::string("/nonexistent/ttyX");
            OpenResult result = openDevice(device);
            result.device = device;
            return result;
        });
        window.setFinishedHandler([this](const std::string &summary, const LinkTestFigures &) {
            summaries.push_back(summary);
        });
    }

    void receiveOn(int port) { child<QSpinBox>(window, "SpinReceiveOn")->setValue(port); }
    void click(const char *button)
    {
        QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
    }
    // The results tree, row by row: a direction's one cell, or a rate's columns.
    std::vector<std::vector<std::string>> results() const
    {
        std::vector<std::vector<std::string>> rows;
        const QTreeWidget *tree = child<QTreeWidget>(window, "TreeResults");
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = tree->topLevelItem(i);
            std::vector<std::string> columns;
            for (int c = 0; c < (item->isFirstColumnSpanned() ? 1 : tree->columnCount()); ++c)
                columns.push_back(item->text(c).toStdString());
            rows.push_back(columns);
        }
        return rows;
    }

    PtyPair a, b;
    FakeFarEnd farEnd;
    Inputs inputs;
    LinkTestWindow window { farEnd, inputs };
    std::vector<std::string> summaries;
};

// Two rates both ways: the bar names each rate as it comes with less time left each step, the
// flipped bit lands in A's first row only, and the report holds what the window showed.
TEST_F(LineCheckWindow, SweepsBothWaysAndShowsEachRateAndItsResults)
{
    PtyWire wire(a, b, PtyWire::kFlipAt);
    window.show();
    receiveOn(4);
    EXPECT_FALSE(child<QGroupBox>(window, "GroupSend")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(window, "GroupFigures")->isVisible());
    EXPECT_TRUE(child<QGroupBox>(window, "GroupTwoPort")->isVisible());
    EXPECT_EQ(text(window, "LabelPorts"), "Sends on COM3, checks on COM4 (/dev/ttyS3)");
    child<QLineEdit>(window, "EditRates")->setText(QStringLiteral("9600,19200"));
    child<QSpinBox>(window, "SpinSeconds")->setValue(1);
    child<QCheckBox>(window, "CheckBothWays")->setChecked(true);

    // What the bar and the time left said while the run went on.
    std::set<std::string> steps;
    std::vector<std::string> timesLeft;
    QTimer watch;
    watch.callOnTimeout([&] {
        const QProgressBar *bar = child<QProgressBar>(window, "ProgressRun");
        if (window.running() && bar->format().contains(QStringLiteral("baud"))) {
            steps.insert(bar->format().toStdString());
            timesLeft.push_back(text(window, "LabelTimeLeft"));
        }
    });
    watch.start(100);
    click("ButtonStart");
    EXPECT_TRUE(window.running());
    EXPECT_FALSE(child<QSpinBox>(window, "SpinReceiveOn")->isEnabled());
    ASSERT_TRUE(waitForEnd(window));
    watch.stop();

    EXPECT_EQ(steps, (std::set<std::string> { "9600 baud, 1 of 4", "9600 baud, 2 of 4",
                                              "19200 baud, 3 of 4", "19200 baud, 4 of 4" }));
    ASSERT_GE(timesLeft.size(), 4u);
    EXPECT_EQ(timesLeft.front(), "Time left: 4 s");
    EXPECT_EQ(timesLeft.back(), "Time left: 1 s");
    EXPECT_EQ(inputs.lent, 1);
    EXPECT_EQ(inputs.takenBack, 1);

    // Rate, bits, bit errors, bound, lost/inserted, line errors, achieved.
    const auto rows = results();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], std::vector<std::string> { "COM3 \u2192 COM4: highest rate without error 19200" });
    EXPECT_EQ(rows[3], std::vector<std::string> { "COM4 \u2192 COM3: highest rate without error 19200" });
    const struct
    {
        std::size_t row;
        const char *rate, *bitErrors;
    } rates[] = { { 1, "9600", "1" }, { 2, "19200", "0" }, { 4, "9600", "0" }, { 5, "19200", "0" } };
    for (const auto &r : rates) {
        ASSERT_EQ(rows[r.row].size(), 7u) << r.row;
        EXPECT_EQ(rows[r.row][0], r.rate);
        EXPECT_GT(std::stoull(rows[r.row][1]), 5000u) << r.row; // most of 9600 bits a second
        EXPECT_EQ(rows[r.row][2], r.bitErrors) << r.row;
        EXPECT_EQ(rows[r.row][4], "0/0") << r.row;
        EXPECT_EQ(rows[r.row][5], "0") << r.row;
    }
    const std::string diagnosis = text(window, "LabelDiagnosis");
    EXPECT_EQ(diagnosis.rfind("COM3 \u2192 COM4: ", 0), 0u) << diagnosis;
    EXPECT_NE(diagnosis.find("\nCOM4 \u2192 COM3: "), std::string::npos) << diagnosis;
    EXPECT_EQ(text(window, "LabelState"),
              "Finished. Highest rate without error: 19200 (COM3 to COM4), 19200 (back).");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].rfind("Line check COM3 -> COM4 (/dev/ttyS3): highest rate without "
                                 "error 19200, ",
                                 0),
              0u)
        << summaries[0];

    porvik::setReportFileAsker([](QWidget *, const QString &) {
        return QStringLiteral("sweep.json");
    });
    click("ButtonSaveReport");
    porvik::setReportFileAsker({});
    const std::string json = porvik::test::fileBytes("sweep.json");
    EXPECT_EQ(json.rfind("{\n  \"format\": \"porvik-linecheck-report\"", 0), 0u);
    EXPECT_NE(json.find("\"ports\": [\"COM3\", \"COM4 (/dev/ttyS3)\"]"), std::string::npos);
    EXPECT_NE(json.find("\"bitErrors\": 1,"), std::string::npos);
    EXPECT_NE(json.find("\"outcome\": \"passed\""), std::string::npos);
}

// Stop ends the sweep at once, the port it opened fails the run with the reason; either way
// the link gets its port back and the bar does not stay part-way.
TEST_F(LineCheckWindow, StopAndAPortThatDoesNotOpenEndTheRunAndGiveThePortBack)
{
    PtyWire wire(a, b);
    receiveOn(4);
    child<QSpinBox>(window, "SpinSeconds")->setValue(30);
    QTimer::singleShot(500, &window, [this] { click("ButtonStop"); });
    const auto started = std::chrono::steady_clock::now();
    click("ButtonStart");
    ASSERT_TRUE(waitForEnd(window));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(text(window, "LabelState"), "Finished: stopped.");
    EXPECT_EQ(child<QProgressBar>(window, "ProgressRun")->value(), -1);
    EXPECT_EQ(inputs.takenBack, 1);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0], "Line check COM3 -> COM4 (/dev/ttyS3): stopped");

    receiveOn(5);
    click("ButtonStart");
    ASSERT_TRUE(waitForEnd(window));
    const std::string state = text(window, "LabelState");
    EXPECT_EQ(state.rfind("Finished: COM5 (/dev/ttyS4): ", 0), 0u) << state;
    EXPECT_NE(state.find("/nonexistent/ttyX"), std::string::npos) << state;
    EXPECT_EQ(inputs.lent, 2);
    EXPECT_EQ(inputs.takenBack, 2);
    EXPECT_TRUE(child<QPushButton>(window, "ButtonStart")->isEnabled());

    // Back at none: the one-port test's controls again.
    receiveOn(0);
    EXPECT_FALSE(child<QGroupBox>(window, "GroupTwoPort")->isVisibleTo(&window));
    EXPECT_TRUE(child<QGroupBox>(window, "GroupSend")->isVisibleTo(&window));
    EXPECT_TRUE(child<QGroupBox>(window, "GroupFigures")->isVisibleTo(&window));
}

// What Start refuses before it lends the port.
TEST_F(LineCheckWindow, StartRefusesTheLinksOwnPortAndBadRates)
{
    const struct
    {
        int port;
        const char *rates;
        const char *state;
    } cases[] = { { 3, "", "Receive on another port than COM3, which sends." },
                  { 4, "9600,9600", "Rates: " },
                  { 4, "fast", "Rates: " } };
    for (const auto &c : cases) {
        receiveOn(c.port);
        child<QLineEdit>(window, "EditRates")->setText(QString::fromLatin1(c.rates));
        click("ButtonStart");
        EXPECT_FALSE(window.running());
        EXPECT_EQ(text(window, "LabelState").rfind(c.state, 0), 0u) << text(window, "LabelState");
    }
    EXPECT_EQ(inputs.lent, 0);
}

class LineCheckFonts : public LineCheckWindow,
                       public testing::WithParamInterface<porvik::test::FontVariant>
{
};

// The check's controls keep their places whatever the font, as the one-port ones do.
TEST_P(LineCheckFonts, KeepTheirGeometry)
{
    receiveOn(4);
    window.show();
    const std::vector<std::string> before = porvik::test::geometries(window);
    porvik::test::useFontVariant(window, GetParam());
    QApplication::processEvents();
    EXPECT_EQ(porvik::test::geometries(window), before);
}

INSTANTIATE_TEST_SUITE_P(Variants, LineCheckFonts, testing::ValuesIn(porvik::test::kFontVariants),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
