/*
 * Builds the report document in one pass: linkTestJson opens the root object and calls
 * writeSettings, writeRun, writeFigures, writeFailingFrames and, when given, writeJudgement, each
 * appending its own named object through one JsonWriter, and take then returns the text with a
 * newline at the end. JsonWriter tracks the depth and whether the current container has a member
 * yet, so commas and two-space indentation follow from the call order alone, and every begin must
 * be met by its end. The key functions map payloads, verdicts and stop reasons to the fixed
 * strings scripts read, and frames are judged through verdictOf and isShortWrite as in the text
 * report.
 */
#include "linktest/link_test_json.h"

#include "log/entry_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace porvik {

namespace {

// A small writer for one document: members are appended in order and commas come by
// themselves, so the figures below read as a list.
class JsonWriter
{
public:
    // A null key is for the root and for array elements, which take no name.
    void beginObject(const char *key = nullptr) { open(key, '{'); }
    void endObject() { close('}'); }
    void beginArray(const char *key = nullptr) { open(key, '['); }
    void endArray() { close(']'); }

    void member(const char *key, const std::string &text)
    {
        name(key);
        quoted(text);
    }
    void member(const char *key, const char *text) { member(key, std::string(text)); }
    void member(const char *key, bool value)
    {
        name(key);
        m_out += value ? "true" : "false";
    }
    void member(const char *key, uint64_t value)
    {
        name(key);
        m_out += std::to_string(value);
    }
    void member(const char *key, int value)
    {
        name(key);
        m_out += std::to_string(value);
    }
    void member(const char *key, double value)
    {
        name(key);
        // Shortest text that reads back as the same double, whatever the C locale says.
        char buffer[64];
        // Plain to_chars gives the shortest text that reads back exactly, e.g. 0.1 as "0.1"; if it
        // fails, the member is written as null.
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        m_out += error == std::errc() ? std::string(buffer, end) : std::string("null");
    }
    void null(const char *key)
    {
        name(key);
        m_out += "null";
    }

    // Ends the document with a newline and hands the text out; call it once, after the root is
    // closed, as m_out is moved from.
    std::string take()
    {
        m_out += '\n';
        return std::move(m_out);
    }

private:
    // The bracket is placed as a member of the enclosing container (comma, newline, key) before
    // the depth rises and m_first is set, so the new container's first member gets no comma and
    // sits one level deeper.
    void open(const char *key, char bracket)
    {
        name(key);
        m_out += bracket;
        m_first = true;
        ++m_depth;
    }
    // The depth drops before the newline so the closing bracket lines up with the line that opened
    // it; an empty container adds no newline and stays {} or []. m_first then turns false so a
    // following sibling gets its comma.
    void close(char bracket)
    {
        --m_depth;
        if (!m_first)
            newline();
        m_out += bracket;
        m_first = false;
    }
    // At depth 0 nothing comes before the root, so the document starts with its bracket. Inside,
    // e.g. after beginObject() and member("format", ...), the next member starts with a comma, a
    // newline and two spaces per level.
    void name(const char *key)
    {
        if (m_depth > 0) {
            if (!m_first)
                m_out += ',';
            newline();
        }
        m_first = false;
        // Array elements pass no key and are written bare.
        if (key) {
            quoted(key);
            m_out += ": ";
        }
    }
    void newline()
    {
        m_out += '\n';
        m_out.append(std::size_t(m_depth) * 2, ' ');
    }
    void quoted(const std::string &text)
    {
        m_out += '"';
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            // Quote and backslash get a backslash before them; other printable ASCII goes through
            // as it is.
            if (c == '"' || c == '\\') {
                m_out += '\\';
                m_out += c;
            } else if (byte >= 0x20 && byte < 0x7F) {
                m_out += c;
            } else {
                // Control characters must be escaped; bytes above ASCII are Latin-1 here.
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(byte));
                m_out += escape;
            }
        }
        m_out += '"';
    }

    std::string m_out;
    int m_depth = 0;
    bool m_first = true;
};

const char *payloadKey(PayloadKind kind)
{
    switch (kind) {
    case PayloadKind::TextLine:
        return "text";
    case PayloadKind::HexLine:
        return "hex";
    case PayloadKind::Counting:
        return "counting";
    // Random, and any value outside the listed ones, falls out of the switch to "random".
    case PayloadKind::Random:
        break;
    }
    return "random";
}

const char *verdictKey(FrameVerdict verdict)
{
    switch (verdict) {
    case FrameVerdict::EchoOk:
        return "echo_ok";
    case FrameVerdict::Realigned:
        return "realigned";
    case FrameVerdict::Mismatch:
        return "mismatch";
    case FrameVerdict::TimedOut:
        return "timed_out";
    case FrameVerdict::StoppedBeforeEcho:
        return "stopped_before_echo";
    // Likewise NotVerified and any unlisted value give "not_verified".
    case FrameVerdict::NotVerified:
        break;
    }
    return "not_verified";
}

// Whole microseconds, the nearest: the document's unit since its first version.
uint64_t micros(std::chrono::nanoseconds value)
{
    // Negative spans count as zero and half a microsecond rounds up: 1499 ns gives 1, 1500 ns
    // gives 2.
    return static_cast<uint64_t>((std::max<int64_t>(value.count(), 0) + 500) / 1000);
}

double seconds(std::chrono::nanoseconds value)
{
    return std::chrono::duration<double>(value).count();
}

void writeSettings(JsonWriter &json, const LinkSettingsSummary &s)
{
    // The line-control flags go into a nested options object, one member each.
    json.beginObject("settings");
    // A device named directly has no port number.
    if (s.port > 0)
        json.member("port", s.port);
    else
        json.null("port");
    json.member("device", s.device);
    json.member("baud", s.baud);
    json.beginObject("options");
    json.member("setDtrBefore", s.setDtrBefore);
    json.member("setRtsBefore", s.setRtsBefore);
    json.member("clearDtrAfter", s.clearDtrAfter);
    json.member("clearRtsAfter", s.clearRtsAfter);
    json.member("setPriority", s.setPriority);
    json.member("waitTxEmpty", s.waitTxEmpty);
    json.member("waitSendChars", s.waitSendChars);
    json.endObject();
    json.endObject();
}

void writeRun(JsonWriter &json, const LinkTestRun &run)
{
    const LinkTestConfig &config = run.config();
    json.beginObject("run");
    json.beginObject("payload");
    json.member("kind", payloadKey(config.payload));
    // Text and hex payloads report the bytes themselves, cut to kMaxFrameBytes so length and bytes
    // agree; counting and random payloads report the configured length.
    const bool fixed
        = config.payload == PayloadKind::TextLine || config.payload == PayloadKind::HexLine;
    const std::string bytes = config.fixedBytes.substr(0, kMaxFrameBytes);
    json.member("length", uint64_t(fixed ? bytes.size() : config.length));
    if (fixed)
        json.member("bytes", hexBytes(bytes));
    // The seed is written only for random payloads.
    if (config.payload == PayloadKind::Random)
        json.member("seed", config.seed);
    json.endObject();
    json.beginObject("limit");
    // A count limit writes its frames, a duration limit its span in seconds as a double.
    if (config.limit == RunLimit::Count) {
        json.member("kind", "count");
        json.member("frames", config.count);
    } else {
        json.member("kind", "duration");
        json.member("seconds", seconds(config.duration));
    }
    json.endObject();
    json.member("intervalMs", uint64_t(config.interval.count()));
    json.member("appendCrc", config.appendCrc);
    // responseTimeoutMs appears only in request runs, as does the responses object under figures.
    if (config.requestResponse)
        json.member("responseTimeoutMs", uint64_t(config.responseTimeout.count()));
    json.member("stopReason", stopReasonKey(run.stopReason()));
    json.endObject();
}

// Writes a set of times in rounded microseconds; used for the response times.
void writeTimes(JsonWriter &json, const char *key, const RoundTripFigures &t)
{
    json.beginObject(key);
    json.member("count", uint64_t(t.count));
    // Nothing timed: zeros would read as fast frames.
    const char *names[] = { "min", "median", "p99", "max" };
    const std::chrono::nanoseconds values[] = { t.min, t.median, t.p99, t.max };
    // names and values run in the same order, so each figure lands under its own key.
    for (int i = 0; i < 4; ++i) {
        if (t.count)
            json.member(names[i], micros(values[i]));
        else
            json.null(names[i]);
    }
    json.endObject();
}

// baud feeds the line rate and the unpaced check; requests adds the responses object.
void writeFigures(JsonWriter &json, const LinkTestFigures &f, int baud, bool requests)
{
    json.beginObject("figures");
    json.member("framesSent", f.framesSent);
    json.member("echoOk", f.echoOk);
    json.member("realigned", f.realigned);
    json.member("mismatches", f.mismatches);
    json.member("timedOut", f.timedOut);
    json.member("notVerified", f.notVerified);
    json.member("stoppedBeforeEcho", f.stoppedBeforeEcho);
    json.member("shortWrites", f.shortWrites);
    json.member("failing", f.failing);
    json.member("frameErrorRate", f.frameErrorRate);
    json.member("bytesSent", f.bytesSent);
    json.member("bytesInError", f.bytesInError);
    json.member("bitsInError", f.bitsInError);
    json.beginObject("lineErrors");
    json.member("frame", f.lineErrors.frame);
    json.member("parity", f.lineErrors.parity);
    json.member("overrun", f.lineErrors.overrun);
    json.member("break", f.lineErrors.brk);
    json.member("bufferOverrun", f.lineErrors.bufferOverrun);
    json.endObject();
    json.beginObject("roundTripUs");
    json.member("count", uint64_t(f.roundTrip.count));
    // No echo came back whole: nothing was timed, and zeros would read as fast frames.
    const char *names[] = { "min", "median", "p99", "max" };
    const std::chrono::nanoseconds values[]
        = { f.roundTrip.min, f.roundTrip.median, f.roundTrip.p99, f.roundTrip.max };
    for (int i = 0; i < 4; ++i) {
        if (f.roundTrip.count)
            json.member(names[i], micros(values[i]));
        else
            json.null(names[i]);
    }
    json.endObject();
    json.member("elapsedSeconds", seconds(f.elapsed));
    json.member("heldSeconds", seconds(f.held));
    json.member("bytesPerSecond", f.bytesPerSecond);
    json.member("framesPerSecond", f.framesPerSecond);
    // lineBytesPerSecond and outpacesTheLine are the text report's own, so both outputs flag the
    // same runs as unpaced.
    json.member("lineBytesPerSecond", lineBytesPerSecond(baud));
    json.member("unpacedDevice", outpacesTheLine(f, baud));
    if (requests) {
        json.beginObject("responses");
        json.member("answered", f.answered);
        json.member("noAnswer", f.noAnswer);
        json.member("badCrc", f.badCrc);
        // For timing below: with 10 answers, 0 taken without a line gives "line", 10 gives
        // "write_to_read" and 3 gives "mixed"; with no answers at all it is "line".
        writeTimes(json, "responseTimeUs", f.response);
        // How the times were taken: on a line, or with none (a pty, loop://).
        json.member("timing",
                    f.responsesWithoutLine == 0
                        ? "line"
                        : (f.responsesWithoutLine == f.answered ? "write_to_read" : "mixed"));
        json.endObject();
    }
    json.endObject();
}

// total is every failing frame of the run, kept those the run held on to, so a reader can tell
// when kept falls short of total.
void writeFailingFrames(JsonWriter &json, const LinkTestRun &run, uint64_t failing)
{
    const auto &frames = run.failedFrames();
    json.beginObject("failingFrames");
    json.member("total", failing);
    json.member("kept", uint64_t(frames.size()));
    json.beginArray("frames");
    for (const FailedFrame &frame : frames) {
        const FrameResult &r = frame.result;
        json.beginObject();
        json.member("number", frame.number);
        json.member("verdict", verdictKey(verdictOf(r)));
        json.member("requested", uint64_t(r.requested));
        json.member("written", uint64_t(r.written));
        json.member("shortWrite", isShortWrite(r));
        json.member("strayBytes", uint64_t(r.strayBytes));
        json.member("bytesInError", uint64_t(r.byteErrors));
        json.member("bitsInError", uint64_t(r.bitErrors));
        json.member("deviceLost", r.deviceLost);
        json.member("sent", hexBytes(r.sent));
        // null when no echo was read back, so it differs from an echo that was read back and came
        // empty.
        if (r.echoExpected)
            json.member("echo", hexBytes(r.echo));
        else
            json.null("echo");
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void writeJudgement(JsonWriter &json, const LinkTestJudgement &judgement)
{
    json.beginObject("judgement");
    json.member("outcome", judgement.outcome);
    json.member("exitStatus", judgement.exitStatus);
    json.beginArray("checks");
    for (const ThresholdCheck &check : judgement.checks) {
        json.beginObject();
        json.member("name", check.name);
        json.member("limit", check.limit);
        // actual is null when the run gave nothing to compare against the limit.
        if (check.actual)
            json.member("actual", *check.actual);
        else
            json.null("actual");
        json.member("passed", check.passed);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

} // namespace

const char *stopReasonKey(StopReason reason)
{
    switch (reason) {
    case StopReason::Running:
        return "running";
    case StopReason::CountReached:
        return "count_reached";
    case StopReason::DurationReached:
        return "duration_reached";
    case StopReason::StoppedByUser:
        return "stopped_by_user";
    case StopReason::DeviceLost:
        return "device_lost";
    // PortClosed and any unlisted value give "port_closed".
    case StopReason::PortClosed:
        break;
    }
    return "port_closed";
}

std::string linkTestJson(const LinkSettingsSummary &settings, const LinkTestRun &run,
                         const std::string &startedAt,
                         const std::optional<LinkTestJudgement> &judgement)
{
    // Figures are taken once, so failingFrames.total and figures.failing are the same number.
    const LinkTestFigures figures = run.figures();
    JsonWriter json;
    json.beginObject();
    json.member("format", "porvik-linktest-report");
    json.member("version", kLinkTestJsonVersion);
    json.member("startedAt", startedAt);
    writeSettings(json, settings);
    writeRun(json, run);
    // Members follow a fixed order: format and version, start time, settings, run, figures,
    // failing frames, then the judgement when there is one.
    writeFigures(json, figures, settings.baud, run.config().requestResponse);
    writeFailingFrames(json, run, figures.failing);
    if (judgement)
        writeJudgement(json, *judgement);
    json.endObject();
    return json.take();
}

} // namespace porvik
