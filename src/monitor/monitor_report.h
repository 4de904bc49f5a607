// The monitor's counts as a report: plain text for people, JSON for programs (its schema is
// docs/monitor-report.schema.json). Addresses appear when anything was counted for them.
#pragma once

#include "monitor/bus_monitor.h"
#include "platform/line_driver.h"

#include <optional>
#include <string>
#include <vector>

namespace porvik {

struct MonitorReportInfo
{
    std::vector<std::string> devices; // one per port, in port order
    int baud = 0;
    std::string resolution; // readResolution's text, one per port joined
    bool coarse = false;
    std::string startedAt; // local time, "2026-12-17 18:00:00"
    double seconds = 0; // how long it listened
    std::vector<std::string> captureFiles;
    std::string captureError; // why the capture stopped, empty when it did not
    std::string endedBy; // "duration", "signal SIGINT", ...
    // Per port, what its driver counted on the line while the monitor listened (TIOCGICOUNT),
    // summed over reopens after a loss; empty where the driver keeps no counters.
    std::vector<std::optional<LineErrorCounts>> driverCounts;
};

std::string monitorReportText(const BusMonitor &monitor, const MonitorReportInfo &info);
std::string monitorReportJson(const BusMonitor &monitor, const MonitorReportInfo &info);

} // namespace porvik
