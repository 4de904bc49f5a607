// What a link test tells the user: the plain-text report, a one-line summary for the session
// log and the status line, and the warning shown while frames go out unverified.
#pragma once

#include "linktest/link_test_stats.h"

#include <chrono>
#include <string>

namespace porvik {

class LinkTestRun;

// The link's settings during the run, as the settings window shows them.
struct LinkSettingsSummary
{
    int port = 0; // COM number; 0 for a device named directly
    std::string device; // what the port number leads to, e.g. /dev/ttyUSB0 or loop://
    int baud = 0;
    bool setDtrBefore = false;
    bool setRtsBefore = false;
    bool clearDtrAfter = false;
    bool clearRtsAfter = false;
    bool setPriority = false;
    bool waitTxEmpty = false;
    bool waitSendChars = false; // the echo check: what makes a frame verified
};

// The report file: the settings used, the run's set-up and end, the figures, and the first
// 100 failing frames with the bytes sent and the echo as hex dumps. startedAt is the wall
// clock at the start, as the caller writes it.
std::string linkTestReport(const LinkSettingsSummary &settings, const LinkTestRun &run,
                           const std::string &startedAt);

// One line for the session log at the end of a run: port, frames, verdicts, frame error
// rate, round trip and why the run ended.
std::string linkTestSummary(const LinkSettingsSummary &settings, const LinkTestRun &run);

// A short line of live figures for the status line.
std::string liveFiguresText(const LinkTestFigures &figures);

// Shown while "Wait send chars" is off.
const char *waitSendCharsWarning();

// The bytes a second a line at the baud rate carries: ten bits a byte, 8N1.
double lineBytesPerSecond(int baud);
// True when more bytes went out than a line at the baud rate carries in the run's time, by
// more than the kernel and an adapter can take in ahead of the line (kUnpacedSlackBytes): the
// device takes bytes faster than any line would, as a pty or the loopback device does.
bool outpacesTheLine(const LinkTestFigures &figures, int baud);
constexpr uint64_t kUnpacedSlackBytes = 8192;
// Shown, and written in the reports, when the figures outpace the line.
std::string unpacedDeviceNote(int baud);

// How the response times were taken: "on the line at 9600 baud: from the reckoned end of the
// transmission to the answer's first byte", or, for a device with no line, "from the end of
// the write to the start of the read ...".
std::string responseTimingText(const LinkTestFigures &figures, int baud);

// A number with a fixed count of decimals and a "." whatever the locale says.
std::string fixedText(double value, int decimals);
// A time as milliseconds with three decimals: "1.234 ms".
std::string millisecondsText(std::chrono::nanoseconds value);
// A span for people: "45 s", "2 min 05 s", "1 h 02 min".
std::string spanText(std::chrono::milliseconds span);

} // namespace porvik
