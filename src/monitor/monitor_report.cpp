/*
 * Turns a BusMonitor's frame counts, its per-address Modbus statistics and the run's
 * MonitorReportInfo into a report, either as aligned plain text or as a JSON object. Both
 * functions read the same sources in the same order: the facts of the run, the frame and
 * line-error counts, the per-port driver counters, then one entry per address with anything
 * counted, then the capture files. Response-time values are given only where at least one time was
 * recorded. The JSON is built by hand: strings go through jsonString and numbers through snprintf.
 */
#include "monitor/monitor_report.h"

#include <cstdarg>
#include <cstdio>

namespace porvik {

namespace {

// An address is listed when any of these six counts is nonzero; innerGaps alone does not list it.
bool anyCounted(const AddressStats &s)
{
    return s.requests || s.answers || s.noAnswer || s.crcBad || s.exceptions || s.unsolicited;
}

// Nanoseconds to milliseconds with three decimals: 1234567 ns prints as 1.235.
std::string ms(std::chrono::nanoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(t.count()) / 1e6);
    return text;
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // A quote and a backslash get a backslash put before them; other printable ASCII passes
        // through as it is.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Latin-1 bytes as their code points, as one byte is one character here.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// printf-style formatting into a 256-byte buffer; vsnprintf cuts longer output off at 255
// characters.
std::string row(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

std::string monitorReportText(const BusMonitor &monitor, const MonitorReportInfo &info)
{
    const MonitorCounts &c = monitor.counts();
    std::string r = "Porvik bus monitor\n";
    r += "  Started: " + info.startedAt + "\n";
    for (std::size_t i = 0; i < info.devices.size(); ++i)
        r += row("  Port %c: %s\n", char('A' + i), info.devices[i].c_str());
    r += "  Baud rate: " + std::to_string(info.baud) + "\n";
    r += "  " + info.resolution + "\n";
    r += row("  Listened: %.1f s, ended by %s\n", info.seconds, info.endedBy.c_str());
    r += "\nFrames\n";
    r += row("  Frames: %llu (%llu bytes); ended by gap %llu, by Modbus length %llu\n",
             (unsigned long long)c.frames, (unsigned long long)c.bytes,
             (unsigned long long)c.endedByGap, (unsigned long long)c.endedByLength);
    r += row("  Line errors: %llu bytes with a framing or parity error, %llu breaks\n",
             (unsigned long long)c.lineErrors, (unsigned long long)c.breaks);
    for (std::size_t i = 0; i < info.driverCounts.size(); ++i) {
        const auto &counts = info.driverCounts[i];
        // An empty entry prints "none kept" instead of zeros, so no counters and no errors read
        // differently.
        if (!counts) {
            r += row("  Port %c, its driver's counters: none kept\n", char('A' + i));
            continue;
        }
        r += row("  Port %c, its driver's counters: framing %llu, parity %llu, overrun %llu, "
                 "break %llu, buffer overrun %llu\n",
                 char('A' + i), (unsigned long long)counts->frame,
                 (unsigned long long)counts->parity, (unsigned long long)counts->overrun,
                 (unsigned long long)counts->brk, (unsigned long long)counts->bufferOverrun);
    }
    r += row("  Frames with a silence of more than 1.5 characters inside: %llu\n",
             (unsigned long long)c.framesWithInnerGaps);
    r += row("  Too short for Modbus: %llu; capture gaps (device lost): %llu\n",
             (unsigned long long)monitor.modbus().tooShort(), (unsigned long long)c.gaps);
    r += "\nModbus RTU per address\n";
    r += "  addr  requests   answers  no answer  CRC bad  exceptions  unasked  inner gaps"
         "  median ms     p99 ms     max ms\n";
    const auto &stats = monitor.modbus().stats();
    // stats has 256 entries, one per address byte, so the index is the address.
    for (std::size_t a = 0; a < stats.size(); ++a) {
        const AddressStats &s = stats[a];
        if (!anyCounted(s))
            continue;
        // Without a recorded response time the median, p99 and max columns show "-" and nothing is
        // asked of an empty set.
        const bool timed = s.responseTimes.count() > 0;
        // The field widths match the header above: each number is right-aligned under its column
        // title.
        r += row("  %4zu %9llu %9llu %10llu %8llu %11llu %8llu %11llu %10s %10s %10s\n", a,
                 (unsigned long long)s.requests, (unsigned long long)s.answers,
                 (unsigned long long)s.noAnswer, (unsigned long long)s.crcBad,
                 (unsigned long long)s.exceptions, (unsigned long long)s.unsolicited,
                 (unsigned long long)s.innerGaps,
                 timed ? ms(s.responseTimes.median()).c_str() : "-",
                 timed ? ms(s.responseTimes.percentile(0.99)).c_str() : "-",
                 timed ? ms(s.responseTimes.max()).c_str() : "-");
    }
    r += "\nCapture\n";
    if (info.captureFiles.empty())
        r += "  none\n";
    for (const std::string &file : info.captureFiles)
        r += "  " + file + "\n";
    if (!info.captureError.empty())
        r += "  Stopped: " + info.captureError + "\n";
    return r;
}

std::string monitorReportJson(const BusMonitor &monitor, const MonitorReportInfo &info)
{
    const MonitorCounts &c = monitor.counts();
    // The format name and version open the object so a reader can tell which layout it holds.
    std::string j = "{\n  \"format\": \"porvik-monitor-report\",\n  \"version\": 1,\n";
    j += "  \"startedAt\": " + jsonString(info.startedAt) + ",\n";
    j += "  \"devices\": [";
    for (std::size_t i = 0; i < info.devices.size(); ++i)
        j += (i ? ", " : "") + jsonString(info.devices[i]);
    j += "],\n";
    j += "  \"baud\": " + std::to_string(info.baud) + ",\n";
    j += "  \"resolution\": {\"text\": " + jsonString(info.resolution)
        + ", \"coarse\": " + (info.coarse ? "true" : "false") + "},\n";
    j += row("  \"seconds\": %.3f,\n", info.seconds);
    j += "  \"endedBy\": " + jsonString(info.endedBy) + ",\n";
    j += row("  \"frames\": {\"count\": %llu, \"bytes\": %llu, \"endedByGap\": %llu, "
             "\"endedByModbusLength\": %llu, \"withInnerGaps\": %llu, \"tooShort\": "
             "%llu},\n",
             (unsigned long long)c.frames, (unsigned long long)c.bytes,
             (unsigned long long)c.endedByGap, (unsigned long long)c.endedByLength,
             (unsigned long long)c.framesWithInnerGaps,
             (unsigned long long)monitor.modbus().tooShort());
    j += row("  \"lineErrors\": {\"markedBytes\": %llu, \"breaks\": %llu, \"gaps\": %llu, "
             "\"driverCounters\": [",
             (unsigned long long)c.lineErrors, (unsigned long long)c.breaks,
             (unsigned long long)c.gaps);
    // One entry per port, in port order: an object of its counters, or null where the driver keeps
    // none.
    for (std::size_t i = 0; i < info.driverCounts.size(); ++i) {
        const auto &counts = info.driverCounts[i];
        j += i ? ", " : "";
        j += counts ? row("{\"framing\": %llu, \"parity\": %llu, \"overrun\": %llu, "
                          "\"break\": %llu, \"bufferOverrun\": %llu}",
                          (unsigned long long)counts->frame, (unsigned long long)counts->parity,
                          (unsigned long long)counts->overrun, (unsigned long long)counts->brk,
                          (unsigned long long)counts->bufferOverrun)
                    : std::string("null");
    }
    j += "]},\n";
    j += "  \"addresses\": [";
    bool first = true;
    const auto &stats = monitor.modbus().stats();
    for (std::size_t a = 0; a < stats.size(); ++a) {
        const AddressStats &s = stats[a];
        if (!anyCounted(s))
            continue;
        // The first listed address starts on a new line, later ones after a comma.
        j += first ? "\n" : ",\n";
        first = false;
        j += row("    {\"address\": %zu, \"requests\": %llu, \"answers\": %llu, \"noAnswer\": "
                 "%llu, \"crcBad\": %llu, \"exceptions\": %llu, \"unsolicited\": %llu, "
                 "\"innerGaps\": %llu, ",
                 a, (unsigned long long)s.requests, (unsigned long long)s.answers,
                 (unsigned long long)s.noAnswer, (unsigned long long)s.crcBad,
                 (unsigned long long)s.exceptions, (unsigned long long)s.unsolicited,
                 (unsigned long long)s.innerGaps);
        // An address without response times gets "responseMs": null, which also closes its object;
        // otherwise the times are in milliseconds.
        if (s.responseTimes.count() > 0)
            j += "\"responseMs\": {\"count\": " + std::to_string(s.responseTimes.count())
                + ", \"median\": " + ms(s.responseTimes.median())
                + ", \"p99\": " + ms(s.responseTimes.percentile(0.99))
                + ", \"max\": " + ms(s.responseTimes.max()) + "}}";
        else
            j += "\"responseMs\": null}";
    }
    // With no address listed the array closes as "[]"; otherwise the closing bracket goes on a
    // line of its own.
    j += first ? "],\n" : "\n  ],\n";
    j += "  \"capture\": {\"files\": [";
    for (std::size_t i = 0; i < info.captureFiles.size(); ++i)
        j += (i ? ", " : "") + jsonString(info.captureFiles[i]);
    // An empty captureError means the capture did not stop early and is written as null.
    j += "], \"error\": "
        + (info.captureError.empty() ? std::string("null") : jsonString(info.captureError))
        + "}\n}\n";
    return j;
}

} // namespace porvik
