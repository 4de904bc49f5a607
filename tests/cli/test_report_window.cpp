// "Save report…" in the link test window writes the same JSON as porvik-linktest when the
// chosen name ends in .json.
#include "linktest/linktest_fakes.h"
#include "linktest/report_file_dialog.h"
#include "linktest/window_fakes.h"
#include "schema_check.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

using namespace porvik;

TEST(WindowReport, SavesJsonThatConformsToTheSchema)
{
    porvik::test::FakeFarEnd farEnd;
    // The fault flips bit 0x10 in the second echo byte of frame 4, so exactly one of the ten
    // frames fails, and it fails as a mismatch.
    farEnd.fault = [](uint64_t n, FrameResult &r) {
        if (n == 4)
            r.echo[1] = char(r.echo[1] ^ 0x10);
    };
    porvik::test::FakeInputs inputs;
    LinkTestWindow window(farEnd, inputs);
    window.findChild<QRadioButton *>("RadioCounting")->setChecked(true);
    window.findChild<QSpinBox *>("SpinCount")->setValue(10);
    QTest::mouseClick(window.findChild<QPushButton *>("ButtonStart"), Qt::LeftButton);
    ASSERT_TRUE(porvik::test::waitForEnd(window));

    // The asker is replaced so that saving opens no file dialog and writes "run.json" in the
    // working directory. Resetting it afterwards keeps later tests from receiving this name.
    setReportFileAsker([](QWidget *, const QString &) { return QStringLiteral("run.json"); });
    QTest::mouseClick(window.findChild<QPushButton *>("ButtonSaveReport"), Qt::LeftButton);
    setReportFileAsker({});

    // The saved file is read back and checked against the same schema the command-line report
    // uses.
    const QJsonObject report = porvik::test::jsonFile("run.json");
    EXPECT_EQ(porvik::test::schemaProblems(porvik::test::reportSchema(), report),
              std::vector<std::string> {});
    EXPECT_EQ(report["settings"].toObject()["port"].toInt(), 3);
    EXPECT_EQ(report["figures"].toObject()["framesSent"].toInteger(), 10);
    EXPECT_EQ(report["figures"].toObject()["mismatches"].toInteger(), 1);
    const QJsonArray frames = report["failingFrames"].toObject()["frames"].toArray();
    // Only the mismatched frame is listed, and it is numbered 4, the same n the fault callback
    // saw.
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].toObject()["number"].toInteger(), 4);
    // This run had no thresholds, so the window writes no "judgement" member.
    EXPECT_FALSE(report.contains("judgement"));
}
