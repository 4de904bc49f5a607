// The JSON report against its schema in docs/: a run with a failing frame of every kind
// conforms, and the checker is shown to catch each way a document can break it.
#include "linktest/link_test_json.h"
#include "linktest/link_test_run.h"
#include "linktest/linktest_fakes.h"
#include "schema_check.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <ostream>

using namespace porvik;
using porvik::test::FakeFarEnd;
using porvik::test::ManualClock;
using porvik::test::reportSchema;
using porvik::test::schemaProblems;

namespace {

// Eight frames: echo OK, a mismatch, a short echo, stray bytes before a good echo, a short
// write without an echo check, nothing back at all, a lost device.
QJsonObject everyKindOfFrame(const std::optional<LinkTestJudgement> &judgement)
{
    ManualClock clock;
    FakeFarEnd farEnd(&clock);
    farEnd.fault = [](uint64_t n, FrameResult &r) {
        switch (n) {
        case 2:
            r.echo[0] = char(r.echo[0] ^ 0x80);
            break;
        case 3:
            r.echo.resize(2);
            break;
        case 4:
            r.strayBytes = 2;
            break;
        case 5:
            r.echoExpected = false;
            r.echo.clear();
            r.written = 3;
            break;
        case 6:
            r.echo.clear();
            break;
        case 7:
            r.deviceLost = true;
            break;
        }
    };
    LinkTestConfig config;
    config.payload = PayloadKind::HexLine;
    config.fixedBytes = std::string("\x01\x03\x00\x00\x00\x0a\xc5\xcd", 8);
    config.count = 10;
    LinkTestRun run(config, farEnd, clock);
    while (run.step()) { }
    LinkSettingsSummary settings;
    settings.port = 3;
    settings.device = "/dev/serial/by-id/usb-Caf\xe9_adapter"; // Latin-1 in a path
    settings.baud = 19200;
    settings.waitSendChars = true;
    const std::string json = linkTestJson(settings, run, "2025-01-31 23:59:59", judgement);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << json;
    return document.object();
}

LinkTestJudgement missedFer()
{
    return { "threshold missed", 1, { { "max-fer", 1.0, 71.4, false } } };
}

} // namespace

TEST(ReportSchema, ARunWithEveryKindOfFailingFrameConforms)
{
    const QJsonObject report = everyKindOfFrame(missedFer());
    EXPECT_EQ(schemaProblems(reportSchema(), report), std::vector<std::string> {});

    // The run ended at the lost device, frame 7. Frames 2 to 7 failed but 4, whose stray bytes
    // were dropped before a good echo; 5 failed by its short write, 7 by the loss.
    EXPECT_EQ(report["run"].toObject()["stopReason"].toString(), "device_lost");
    QStringList verdicts;
    for (const QJsonValue frame : report["failingFrames"].toObject()["frames"].toArray())
        verdicts << frame.toObject()["verdict"].toString();
    EXPECT_EQ(verdicts.join(' ').toStdString(),
              "mismatch timed_out not_verified timed_out echo_ok");
    EXPECT_EQ(report["settings"].toObject()["device"].toString(),
              QString::fromUtf8("/dev/serial/by-id/usb-Caf\xc3\xa9_adapter"));
}

TEST(ReportSchema, TheWindowsDocumentWithoutJudgementConforms)
{
    const QJsonObject report = everyKindOfFrame(std::nullopt);
    EXPECT_FALSE(report.contains("judgement"));
    EXPECT_EQ(schemaProblems(reportSchema(), report), std::vector<std::string> {});
}

struct Breakage
{
    const char *name;
    std::function<void(QJsonObject &)> breakIt;
    const char *where; // the path the checker must name
};

void PrintTo(const Breakage &b, std::ostream *os)
{
    *os << b.name;
}

class SchemaChecker : public testing::TestWithParam<Breakage>
{
};

// Without this, a checker that accepts everything would pass the tests above.
TEST_P(SchemaChecker, NamesWhereTheDocumentBreaksTheSchema)
{
    QJsonObject report = everyKindOfFrame(missedFer());
    GetParam().breakIt(report);
    const auto problems = schemaProblems(reportSchema(), report);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].rfind(GetParam().where, 0), 0u) << problems[0];
}

void edit(QJsonObject &report, const char *section, const char *key, const QJsonValue &value)
{
    QJsonObject part = report[section].toObject();
    if (value.isUndefined())
        part.remove(key);
    else
        part[key] = value;
    report[section] = part;
}

void editFirstFrame(QJsonObject &report, const char *key, const QJsonValue &value)
{
    QJsonObject failing = report["failingFrames"].toObject();
    QJsonArray frames = failing["frames"].toArray();
    QJsonObject frame = frames[0].toObject();
    frame[key] = value;
    frames[0] = frame;
    failing["frames"] = frames;
    report["failingFrames"] = failing;
}

INSTANTIATE_TEST_SUITE_P(
    Breakages, SchemaChecker,
    testing::Values(
        Breakage { "MissingCount",
                   [](QJsonObject &r) { edit(r, "figures", "framesSent", QJsonValue::Undefined); },
                   "/figures:" },
        Breakage { "CountAsText", [](QJsonObject &r) { edit(r, "figures", "echoOk", "7"); },
                   "/figures/echoOk:" },
        Breakage { "FractionalCount", [](QJsonObject &r) { edit(r, "figures", "echoOk", 1.5); },
                   "/figures/echoOk:" },
        Breakage { "NegativeCount", [](QJsonObject &r) { edit(r, "figures", "failing", -1); },
                   "/figures/failing:" },
        Breakage { "UnknownMember", [](QJsonObject &r) { edit(r, "figures", "speed", 1); },
                   "/figures/speed:" },
        Breakage { "UnknownStopReason",
                   [](QJsonObject &r) { edit(r, "run", "stopReason", "tired"); },
                   "/run/stopReason:" },
        Breakage { "LowerCaseHex", [](QJsonObject &r) { editFirstFrame(r, "sent", "0a 0b"); },
                   "/failingFrames/frames/0/sent:" },
        Breakage { "WrongVersion", [](QJsonObject &r) { r["version"] = 2; }, "/version:" }),
    [](const testing::TestParamInfo<Breakage> &p) { return std::string(p.param.name); });
