// The monitor's report: each port's driver counters (TIOCGICOUNT) in the text and the JSON, or
// a plain "none kept" where the driver keeps none, and the JSON against its published schema.
#include "cli/schema_check.h"
#include "monitor/bus_monitor.h"
#include "monitor/monitor_report.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <string>
#include <vector>

using namespace porvik;

TEST(MonitorReport, GivesEachPortsDriverCountersOrSaysItKeepsNone)
{
    // Two ports, and finish is called on an empty frame list, so the only thing that separates the
    // ports in the report is the driver counters given below.
    MonitorConfig config;
    config.ports = 2;
    BusMonitor monitor(config);
    std::vector<MonitoredFrame> frames;
    monitor.finish(frames);

    MonitorReportInfo info;
    info.devices = { "/dev/ttyUSB0", "/dev/ttyS1" };
    info.baud = 19200;
    info.resolution = "port A: latency timer 1 ms; port B: 16550 receive time-out";
    info.startedAt = "2026-12-17 18:00:00";
    info.seconds = 12.5;
    info.endedBy = "duration";
    LineErrorCounts counts;
    counts.frame = 3;
    counts.parity = 1;
    counts.overrun = 2;
    counts.brk = 4;
    counts.bufferOverrun = 5;
    // Port A has counters and port B has nullopt, which stands for a driver that keeps none.
    info.driverCounts = { counts, std::nullopt };

    const std::string text = monitorReportText(monitor, info);
    // The text lists the counters in a fixed order: framing, parity, overrun, break, buffer
    // overrun. The brk field is printed as "break".
    EXPECT_NE(text.find("Port A, its driver's counters: framing 3, parity 1, overrun 2, break 4, "
                        "buffer overrun 5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Port B, its driver's counters: none kept\n"), std::string::npos) << text;

    const std::string json = monitorReportJson(monitor, info);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    // When parsing fails, the parser's message and the raw JSON are printed so the bad output can
    // be seen.
    ASSERT_TRUE(doc.isObject()) << error.errorString().toStdString() << "\n" << json;
    // The same JSON is checked against the schema file whose path the build passes in.
    const QJsonObject schema = porvik::test::jsonFile(PORVIK_MONITOR_SCHEMA);
    const std::vector<std::string> problems = porvik::test::schemaProblems(schema, doc.object());
    EXPECT_TRUE(problems.empty()) << problems.front() << "\n" << json;

    // The JSON keeps one entry per port under lineErrors.driverCounters. A port without counters
    // is written as null instead of being left out, so the array still has 2 entries and the
    // indices still match ports A and B.
    const QJsonArray driver = doc["lineErrors"]["driverCounters"].toArray();
    ASSERT_EQ(driver.size(), 2);
    EXPECT_EQ(driver[0]["framing"].toInt(), 3);
    EXPECT_EQ(driver[0]["parity"].toInt(), 1);
    EXPECT_EQ(driver[0]["overrun"].toInt(), 2);
    EXPECT_EQ(driver[0]["break"].toInt(), 4);
    EXPECT_EQ(driver[0]["bufferOverrun"].toInt(), 5);
    EXPECT_TRUE(driver[1].isNull());
}
