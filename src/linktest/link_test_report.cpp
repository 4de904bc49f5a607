/*
 * Renders a link test run as text in three sizes: linkTestReport writes the full report in
 * sections (settings, run, figures, then the kept failing frames with hex dumps), linkTestSummary
 * a single line, and liveFiguresText a short status. The report and the summary each read
 * run.figures() once and judge frames through verdictOf and isShortWrite, so they agree with each
 * other and with the JSON document. fixedText formats with to_chars, outside the C locale, and
 * lineBytesPerSecond with outpacesTheLine decide whether the device paced its bytes like a line at
 * the set baud.
 */
#include "linktest/link_test_report.h"

#include "linktest/link_test_run.h"
#include "log/entry_format.h"

#include <charconv>
#include <cstdint>

namespace porvik {

namespace {

std::string onOff(bool on)
{
    return on ? "on" : "off";
}

std::string count(uint64_t n, const char *one, const char *many)
{
    // count(1, "byte", "bytes") gives "1 byte"; 0 and 2 take the plural.
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string payloadText(const LinkTestConfig &config)
{
    std::string text = payloadKindText(config.payload);
    switch (config.payload) {
    case PayloadKind::TextLine:
    case PayloadKind::HexLine:
        // The count is of the whole fixed line; the hex dump stops at kMaxFrameBytes.
        return text + ", " + count(config.fixedBytes.size(), "byte", "bytes") + ": "
            + hexBytes(config.fixedBytes.substr(0, kMaxFrameBytes));
    case PayloadKind::Counting:
        return text + ", " + count(config.length, "byte", "bytes");
    case PayloadKind::Random:
        // Random, and any unlisted value, falls out of the switch and adds the seed.
        break;
    }
    return text + ", " + count(config.length, "byte", "bytes") + ", seed "
        + std::to_string(config.seed);
}

std::string limitText(const LinkTestConfig &config)
{
    if (config.limit == RunLimit::Count)
        return count(config.count, "frame", "frames");
    return spanText(config.duration);
}

std::string percentText(double fraction)
{
    // Three decimals of a percent: 0.00125 gives "0.125 %".
    return fixedText(fraction * 100.0, 3) + " %";
}

std::string frameDetails(const FrameResult &r)
{
    // The verdict first, then only the facts that apply, joined by commas.
    std::string text = verdictText(verdictOf(r));
    if (r.strayBytes)
        text += ", " + count(r.strayBytes, "stray byte", "stray bytes") + " dropped";
    if (r.byteErrors)
        text += ", " + count(r.byteErrors, "byte", "bytes") + " in error ("
            + count(r.bitErrors, "bit", "bits") + ")";
    if (isShortWrite(r))
        text += ", short write: " + std::to_string(r.written) + " of " + std::to_string(r.requested)
            + " bytes";
    if (r.deviceLost)
        text += ", device lost";
    // No answer is named before a bad CRC, and the CRC counts only when it was checked.
    if (r.answerExpected && !r.answered)
        text += ", no answer";
    else if (r.answerExpected && r.crcChecked && !r.answerCrcOk)
        text += ", answer's CRC bad";
    return text;
}

std::string dumpOrNone(const std::string &bytes)
{
    return bytes.empty() ? std::string("(nothing)") : hexBytes(bytes);
}

} // namespace

std::string fixedText(double value, int decimals)
{
    // to_chars ignores the C locale, which Qt sets from the environment.
    char buffer[64];
    // E.g. 2.5 with 3 decimals gives "2.500".
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return "?";
    return std::string(buffer, end);
}

std::string millisecondsText(std::chrono::nanoseconds value)
{
    // 1 234 567 ns is 1.234567 ms and prints as "1.235 ms".
    return fixedText(std::chrono::duration<double, std::milli>(value).count(), 3) + " ms";
}

std::string spanText(std::chrono::milliseconds span)
{
    // Rounded up to whole seconds: 1500 ms gives "2 s", 59 001 ms "1 min 00 s", and 3 725 000 ms
    // (3725 s) "1 h 02 min", seconds dropped from an hour on.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(span).count();
    auto twoDigits = [](int64_t n) {
        return (n < 10 ? "0" : "") + std::to_string(n);
    };
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + twoDigits(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + twoDigits(seconds / 60 % 60) + " min";
}

const char *waitSendCharsWarning()
{
    return "\"Wait send chars\" is off: the echo of each frame is not read back, so frames "
           "are sent but not verified. Tick it in the settings window to verify every frame.";
}

double lineBytesPerSecond(int baud)
{
    // Ten line bits per byte: 9600 baud carries 960 bytes/s.
    return double(baud) / 10.0;
}

bool outpacesTheLine(const LinkTestFigures &f, int baud)
{
    // The line's share of the elapsed time, plus what the tty's 4 KiB transmit buffer and an
    // adapter's own buffers take at once: a real line never gets ahead of that.
    const double carried
        = lineBytesPerSecond(baud) * std::chrono::duration<double>(f.elapsed).count();
    // E.g. 9600 baud over 2 s carries 1920 bytes; only more than that plus kUnpacedSlackBytes
    // counts as outpacing, and baud 0 never does.
    return baud > 0 && double(f.bytesSent) > carried + double(kUnpacedSlackBytes);
}

std::string unpacedDeviceNote(int baud)
{
    return "this device does not pace bytes at " + std::to_string(baud)
        + " baud (a pty or loopback); figures describe the program, not a line";
}

std::string responseTimingText(const LinkTestFigures &f, int baud)
{
    const std::string noLine = "from the end of the write to the start of the read that brought "
                               "the answer (the device has no line: a pty or loop://)";
    const std::string line = "on the line at " + std::to_string(baud)
        + " baud: from the end of the transmission to the answer's first byte, line times "
          "reckoned";
    // None timed without a line: all on the line; all of them without one: the no-line wording;
    // otherwise the split, e.g. "3 of 10 …, the others on the line …".
    if (f.responsesWithoutLine == 0)
        return line;
    if (f.responsesWithoutLine == f.answered)
        return noLine;
    return std::to_string(f.responsesWithoutLine) + " of " + std::to_string(f.answered) + " "
        + noLine + ", the others " + line;
}

std::string linkTestReport(const LinkSettingsSummary &settings, const LinkTestRun &run,
                           const std::string &startedAt)
{
    const LinkTestConfig &config = run.config();
    const LinkTestFigures f = run.figures();
    // Sections come in a fixed order: settings, run, figures, then failing frames.
    std::string r = "Porvik link test report\n";
    // The start line is left out when no start time was given.
    if (!startedAt.empty())
        r += "Started: " + startedAt + "\n";

    r += "\nSettings\n";
    // A run on a device named directly (the command line's --device) has no port number.
    if (settings.port > 0)
        r += "  Port: COM" + std::to_string(settings.port) + "\n";
    r += "  Device: " + settings.device + "\n";
    r += "  Baud: " + std::to_string(settings.baud) + "\n";
    // In the order of the settings window's rows.
    r += "  Set DTR before: " + onOff(settings.setDtrBefore) + "\n";
    r += "  Set RTS before: " + onOff(settings.setRtsBefore) + "\n";
    r += "  Clear DTR after: " + onOff(settings.clearDtrAfter) + "\n";
    r += "  Clear RTS after: " + onOff(settings.clearRtsAfter) + "\n";
    r += "  SetPriority TC: " + onOff(settings.setPriority) + "\n";
    r += "  Wait TX Empty: " + onOff(settings.waitTxEmpty) + "\n";
    r += "  Wait send chars: " + onOff(settings.waitSendChars) + "\n";
    // With Wait send chars off the frames go unverified, so the warning follows that setting.
    if (!settings.waitSendChars)
        r += "  " + std::string(waitSendCharsWarning()) + "\n";

    r += "\nRun\n";
    r += "  Frames: " + payloadText(config) + "\n";
    r += "  Limit: " + limitText(config) + "\n";
    r += "  Interval: " + std::to_string(config.interval.count()) + " ms\n";
    r += "  Append CRC-16 (Modbus): " + onOff(config.appendCrc) + "\n";
    if (config.requestResponse)
        r += "  Requests: the far end's answer waited for up to "
            + std::to_string(config.responseTimeout.count()) + " ms\n";
    r += "  Ended: " + std::string(stopReasonText(run.stopReason())) + "\n";

    r += "\nFigures\n";
    r += "  Frames sent: " + std::to_string(f.framesSent) + "\n";
    r += "  Echo OK: " + std::to_string(f.echoOk) + "\n";
    r += "  Re-aligned (stray bytes dropped, echo OK): " + std::to_string(f.realigned) + "\n";
    r += "  Echo mismatch: " + std::to_string(f.mismatches) + "\n";
    r += "  Echo timed out: " + std::to_string(f.timedOut) + "\n";
    r += "  Not verified: " + std::to_string(f.notVerified) + "\n";
    // Stopped frames get a line only when there are some.
    if (f.stoppedBeforeEcho)
        r += "  Stopped before its echo (sent, not in the frame error rate): "
            + std::to_string(f.stoppedBeforeEcho) + "\n";
    r += "  Short writes: " + std::to_string(f.shortWrites) + "\n";
    r += "  Failing frames: " + std::to_string(f.failing) + "\n";
    r += "  Frame error rate: " + percentText(f.frameErrorRate) + "\n";
    r += "  Bytes sent: " + std::to_string(f.bytesSent) + "\n";
    r += "  Bytes in error: " + std::to_string(f.bytesInError) + "\n";
    r += "  Bits in error: " + std::to_string(f.bitsInError) + "\n";
    r += "  Line errors: " + lineErrorText(f.lineErrors) + "\n";
    // Round-trip figures only when an echo was timed; otherwise a line says none came back whole.
    if (f.roundTrip.count) {
        r += "  Round trip (" + count(f.roundTrip.count, "frame", "frames") + "): min "
            + millisecondsText(f.roundTrip.min) + ", median " + millisecondsText(f.roundTrip.median)
            + ", 99th percentile " + millisecondsText(f.roundTrip.p99) + ", max "
            + millisecondsText(f.roundTrip.max) + "\n";
    } else {
        r += "  Round trip: no echo came back whole\n";
    }
    if (config.requestResponse) {
        r += "  Answered: " + std::to_string(f.answered) + "\n";
        r += "  No answer: " + std::to_string(f.noAnswer) + "\n";
        // Without Append CRC no answer CRC is checked, so Bad CRC reads "not checked" rather than
        // zero.
        r += "  Bad CRC: " + (config.appendCrc ? std::to_string(f.badCrc) : "not checked") + "\n";
        if (f.response.count) {
            r += "  Response time (" + count(f.response.count, "answer", "answers") + "): min "
                + millisecondsText(f.response.min) + ", median "
                + millisecondsText(f.response.median) + ", 99th percentile "
                + millisecondsText(f.response.p99) + ", max " + millisecondsText(f.response.max)
                + "\n";
            // How the times were taken, in the same three cases the JSON timing member uses.
            r += "  Response times taken " + responseTimingText(f, settings.baud) + "\n";
        } else {
            r += "  Response time: no answer came\n";
        }
    }
    r += "  Elapsed: " + fixedText(std::chrono::duration<double>(f.elapsed).count(), 3) + " s\n";
    // Held time shows only when a dialog held the run.
    if (f.held.count() > 0)
        r += "  Held by a dialog (not in the elapsed time or the rates): "
            + fixedText(std::chrono::duration<double>(f.held).count(), 3) + " s\n";
    r += "  Throughput: " + fixedText(f.bytesPerSecond, 1) + " bytes/s, "
        + fixedText(f.framesPerSecond, 1) + " frames/s\n";
    // The unpaced note appears only when the bytes sent outran what the line could carry in the
    // elapsed time.
    if (outpacesTheLine(f, settings.baud))
        r += "  Note: " + unpacedDeviceNote(settings.baud) + "\n";

    const auto &failed = run.failedFrames();
    // With no failing frames kept the report ends here.
    if (failed.empty()) {
        r += "\nFailing frames: none\n";
        return r;
    }
    // Only the frames the run kept are listed, so the heading gives both counts, e.g. "the first
    // 20 of 57".
    r += "\nFailing frames: the first " + std::to_string(failed.size()) + " of "
        + std::to_string(f.failing) + "\n";
    for (const FailedFrame &frame : failed) {
        r += "  Frame " + std::to_string(frame.number) + ": " + frameDetails(frame.result) + "\n";
        r += "    sent: " + dumpOrNone(frame.result.sent) + "\n";
        // "(not read back)" when no echo was expected, "(nothing)" when one was but came empty.
        r += "    echo: "
            + (frame.result.echoExpected ? dumpOrNone(frame.result.echo)
                                         : std::string("(not read back)"))
            + "\n";
        // The answer line shows only for requests.
        if (frame.result.answerExpected)
            r += "    answer: " + dumpOrNone(frame.result.answer) + "\n";
    }
    return r;
}

std::string linkTestSummary(const LinkSettingsSummary &settings, const LinkTestRun &run)
{
    const LinkTestFigures f = run.figures();
    // A numbered port shows as COMn, a device named directly by its name.
    const std::string where
        = settings.port > 0 ? "COM" + std::to_string(settings.port) : settings.device;
    std::string s = "Link test on " + where + ", "
        + stopReasonText(run.stopReason()) + ": " + count(f.framesSent, "frame", "frames") + ", "
        + std::to_string(f.echoOk) + " echo OK, " + std::to_string(f.realigned) + " re-aligned, "
        + std::to_string(f.mismatches) + " mismatch, " + std::to_string(f.timedOut) + " timed out, "
        + std::to_string(f.shortWrites) + " short writes";
    // Not-verified and stopped counts join the line only when nonzero.
    if (f.notVerified)
        s += ", " + std::to_string(f.notVerified) + " not verified";
    if (f.stoppedBeforeEcho)
        s += ", " + std::to_string(f.stoppedBeforeEcho) + " stopped before its echo";
    s += "; " + std::to_string(f.bytesInError) + " of " + std::to_string(f.bytesSent)
        + " bytes in error; frame error rate " + percentText(f.frameErrorRate);
    // Round trip only when something was timed.
    if (f.roundTrip.count)
        s += "; round trip median " + millisecondsText(f.roundTrip.median) + ", 99% "
            + millisecondsText(f.roundTrip.p99);
    // One decimal here, against three in the full report.
    s += "; " + fixedText(std::chrono::duration<double>(f.elapsed).count(), 1) + " s";
    if (f.held.count() > 0)
        s += " (and " + fixedText(std::chrono::duration<double>(f.held).count(), 1)
            + " s held by a dialog)";
    return s;
}

std::string liveFiguresText(const LinkTestFigures &f)
{
    std::string s = "Link test: " + count(f.framesSent, "frame", "frames") + ", "
        + std::to_string(f.failing) + " failed (" + percentText(f.frameErrorRate) + ")";
    // The median round trip joins the status only once an echo has been timed.
    if (f.roundTrip.count)
        s += ", round trip median " + millisecondsText(f.roundTrip.median);
    return s;
}

} // namespace porvik
