// The session log core: bounding and what it counts, the line format of every kind, and the
// entries made for the link's events.
#include "log/entry_format.h"
#include "log/log_entries.h"
#include "log/session_log.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

using namespace porvik;
using namespace std::chrono;

namespace {

// "entry 000042" padded with x to size bytes, so a text says which append it came from.
std::string numberedText(std::size_t n, std::size_t size)
{
    // Zero-pads the number to six digits, then pads with 'x' up to size. For n = 42 and size 20
    // this gives "entry 000042" plus 8 x's. A longer text is not cut, and numbers of six or more
    // digits are not padded.
    std::string text = std::to_string(n);
    text = "entry " + std::string(6 - std::min<std::size_t>(6, text.size()), '0') + text;
    if (text.size() < size)
        text.append(size - text.size(), 'x');
    return text;
}

// ---- Bounding ----------------------------------------------------------------------------------

struct Bounding
{
    // Names the case. Each of the `appends` texts is textSize long, and expectHeld is how many
    // entries the limits leave.
    const char *name;
    LogLimits limits;
    std::size_t textSize;
    std::size_t appends;
    std::size_t expectHeld;
};

// gtest prints a case by its name instead of its raw bytes.
void PrintTo(const Bounding &b, std::ostream *os)
{
    *os << b.name;
}

class SessionLogBounding : public testing::TestWithParam<Bounding>
{
};

// The newest entries stay, oldest first, numbered without gaps; the rest are counted as dropped.
TEST_P(SessionLogBounding, KeepsTheNewestAndCountsTheRest)
{
    const Bounding &b = GetParam();
    SessionLog log(b.limits);
    for (std::size_t i = 0; i < b.appends; ++i)
        EXPECT_EQ(log.append(EntryKind::Info, numberedText(i, b.textSize)), i);

    ASSERT_EQ(log.size(), b.expectHeld);
    EXPECT_EQ(log.droppedCount(), b.appends - b.expectHeld);
    // The oldest held entry's sequence equals the number dropped before it, so the numbering has
    // no gaps.
    EXPECT_EQ(log.firstSequence(), b.appends - b.expectHeld);
    EXPECT_EQ(log.nextSequence(), b.appends);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::size_t n = b.appends - b.expectHeld + i;
        ASSERT_EQ(log.at(i).sequence, n);
        ASSERT_EQ(log.at(i).text, numberedText(n, b.textSize));
        // Each entry is charged its text length plus the fixed kEntryCharge.
        bytes += log.at(i).text.size() + kEntryCharge;
    }
    EXPECT_EQ(log.bytesHeld(), bytes);
    // Held bytes stay within maxBytes, except when one entry alone is larger; then exactly that
    // entry is held.
    EXPECT_LE(log.bytesHeld(), std::max(b.limits.maxBytes, b.textSize + kEntryCharge));
}

// Whichever limit is hit first decides. ByteLimit allows 100 × (charge + 30) bytes and each text
// is 30 long, so exactly 100 entries stay. With 1000-byte texts in 40000 bytes, the count is the
// whole number of charges that fit. A 2000-byte text over a 500-byte limit keeps only the newest
// entry.
INSTANTIATE_TEST_SUITE_P(
    Limits, SessionLogBounding,
    testing::Values(
        Bounding { "UnderBothLimits", { 1 << 20, 1000 }, 20, 999, 999 },
        Bounding { "EntryLimitExactlyReached", { 1 << 20, 1000 }, 20, 1000, 1000 },
        // 700 is no multiple of the block size, so the ring wraps at every block position.
        Bounding { "EntryLimitManyTimesRound", { 1 << 24, 700 }, 20, 10'000, 700 },
        Bounding { "ByteLimit", { 100 * (kEntryCharge + 30), 1 << 20 }, 30, 5000, 100 },
        Bounding { "ByteLimitWithLongTexts",
                   { 40'000, 1 << 20 },
                   1000,
                   300,
                   40'000 / (1000 + kEntryCharge) },
        Bounding { "EntryLargerThanTheByteLimitStaysAlone", { 500, 100 }, 2000, 5, 1 },
        Bounding { "OneEntry", { 1 << 20, 1 }, 10, 1234, 1 }),
    [](const testing::TestParamInfo<Bounding> &p) { return std::string(p.param.name); });

TEST(SessionLog, CountersAddUpEveryKindAndSurviveDropping)
{
    // Room for 3 entries, so six of the nine appends below are dropped while the counters still
    // count all nine.
    SessionLog log(LogLimits { 1 << 20, 3 });
    log.append(sendEntry("Kissa", { "Set RTS before" }));
    log.append(receiveEntry("Kissa\r\n"));
    log.append(receiveEntry(std::string(255, '\0')));
    log.append(echoOkEntry("Kissa"));
    log.append(echoOkEntry("Kissa", 2));
    log.append(linkReportEntry(kLinkReportError, "Com485-3:Tried to write 255, could write 12:"));
    log.append(linkReportEntry(kLinkReportDebug, "Com485-3:Write: 4B 69 73 73 61 "));
    log.append(echoMismatchEntry("ABCD", "AB"));
    log.append(portClosedEntry(3));

    const LogCounters &c = log.counters();
    // Sent counts the 5 bytes of "Kissa", and received counts 7 plus 255 bytes. Errors counts only
    // the Error entry. latestError holds the mismatch's text, which was appended after that error.
    EXPECT_EQ(c.bytesSent, 5u);
    EXPECT_EQ(c.bytesReceived, 7u + 255u);
    EXPECT_EQ(c.echoPassed, 2u);
    EXPECT_EQ(c.echoFailed, 1u);
    EXPECT_EQ(c.errors, 1u);
    EXPECT_EQ(c.latestError, "sent 4 bytes: 41 42 43 44  got 2 bytes: 41 42");
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(log.droppedCount(), 6u);

    // A lost device is counted as an error and replaces latestError, even though the log is full.
    log.append(deviceLostEntry(3, "/dev/ttyUSB0", "Input/output error"));
    EXPECT_EQ(log.counters().errors, 2u);
    EXPECT_EQ(log.counters().latestError, "COM3 lost: /dev/ttyUSB0: Input/output error");
}

TEST(SessionLog, ListenersSeeEachStoredEntryInOrderUntilRemoved)
{
    // Room for 2 entries: the third append drops "one", yet listeners still see every stored entry
    // as it is appended.
    SessionLog log(LogLimits { 1 << 20, 2 });
    std::vector<std::string> first;
    std::vector<std::uint64_t> second;
    const int a = log.addListener([&](const LogEntry &e) { first.push_back(e.text); });
    log.addListener([&](const LogEntry &e) {
        // Called after the entry is stored, with the stored entry.
        EXPECT_EQ(&e, &log.at(log.size() - 1));
        second.push_back(e.sequence);
    });
    log.append(EntryKind::Info, "one");
    log.append(EntryKind::Error, "two");
    // Removed after two appends, so the first listener never sees "three".
    log.removeListener(a);
    log.append(EntryKind::Info, "three");

    EXPECT_EQ(first, (std::vector<std::string> { "one", "two" }));
    // The second listener sees all three sequence numbers, with no gap from the drop.
    EXPECT_EQ(second, (std::vector<std::uint64_t> { 0, 1, 2 }));
}

TEST(SessionLog, StampsWallClockAndMonotonicTimeSinceStart)
{
    const auto before = system_clock::now();
    SessionLog log;
    for (int i = 0; i < 100; ++i)
        log.append(EntryKind::Info, "tick");
    const auto after = system_clock::now();

    // The start time is taken when the log is built, not before.
    EXPECT_GE(log.startTime(), before);
    microseconds previous { 0 };
    for (std::size_t i = 0; i < log.size(); ++i) {
        const LogEntry &e = log.at(i);
        EXPECT_GE(e.wallTime, before);
        EXPECT_LE(e.wallTime, after);
        // The time since start never goes back from one entry to the next.
        EXPECT_GE(e.sinceStart, previous);
        previous = e.sinceStart;
    }
    EXPECT_LE(previous, duration_cast<microseconds>(after - before));
}

// ---- Line format --------------------------------------------------------------------------------

struct Formatting
{
    // One case: an entry and the exact line it must format to.
    const char *name;
    LogEntry entry;
    std::string line;
};

void PrintTo(const Formatting &f, std::ostream *os)
{
    *os << f.name;
}

class EntryFormat : public testing::TestWithParam<Formatting>
{
protected:
    // Set once for the whole suite, so the wall time below formats as the UTC clock time in the
    // expected lines.
    static void SetUpTestSuite()
    {
        porvik::test::setTimeZone("UTC");
    }
};

// 2026-12-17 03:41:05.123 UTC
const system_clock::time_point kWall = system_clock::time_point(milliseconds(1797478865123LL));

// The wall time is the same fixed one for every case. The default 12 345 678 µs prints as
// "+12.345": the microseconds beyond the millisecond are cut off, not rounded, which would give
// +12.346.
LogEntry entry(EntryKind kind, std::string text, microseconds since = microseconds(12'345'678))
{
    LogEntry e;
    e.kind = kind;
    e.wallTime = kWall;
    e.sinceStart = since;
    e.text = std::move(text);
    return e;
}

TEST_P(EntryFormat, OneLineInTheFixedLayout)
{
    const Formatting &f = GetParam();
    // formattedLength must predict the length of the line without building it, and no CR or LF may
    // be left in the line.
    const std::string line = formatEntry(f.entry);
    EXPECT_EQ(line, f.line);
    EXPECT_EQ(formattedLength(f.entry), line.size());
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
}

// Kind labels fill 8 columns, so "MISMATCH" runs straight into its text. Escapes are uppercase
// \xHH and a backslash is doubled. Bytes 0xA0 and 0xFF show as themselves, while 0x7F, 0x85 and
// the soft hyphen 0xAD are escaped. One byte reads "1 byte". Thirty hours plus 999 µs prints as
// "+108000.000" with the microseconds cut, and the time column grows to fit it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryFormat,
    testing::Values(
        Formatting { "Send",
                     entry(EntryKind::Tx,
                           sendEntry("Kissa\r\n", { "Set RTS before", "Wait TX Empty" }).text),
                     "2026-12-17 03:41:05.123     +12.345  TX       7 bytes: 4B 69 73 73 61 0D 0A"
                     "  options: Set RTS before, Wait TX Empty" },
        Formatting { "SendEmptyNoOptions", entry(EntryKind::Tx, sendEntry("", {}).text),
                     "2026-12-17 03:41:05.123     +12.345  TX       0 bytes  options: none" },
        Formatting { "ReceivedControlBytesAndNoBreakSpace",
                     entry(EntryKind::Rx,
                           receiveEntry(std::string("a\0\r\n\t\xA0\x7F\x85\xAD\xFF\\", 11)).text),
                     "2026-12-17 03:41:05.123     +12.345  RX       11 bytes: 61 00 0D 0A 09 A0 7F "
                     "85 AD FF 5C"
                     "  text: \"a\\x00\\x0D\\x0A\\x09\xA0\\x7F\\x85\\xAD\xFF\\\\\"" },
        Formatting { "ReceivedOneByte", entry(EntryKind::Rx, receiveEntry("A").text),
                     "2026-12-17 03:41:05.123     +12.345  RX       1 byte: 41  text: \"A\"" },
        Formatting { "ReceivedNothing", entry(EntryKind::Rx, ""),
                     "2026-12-17 03:41:05.123     +12.345  RX       0 bytes  text: \"\"" },
        Formatting { "EchoOk", entry(EntryKind::EchoOk, echoOkEntry("A").text),
                     "2026-12-17 03:41:05.123     +12.345  ECHO-OK  1 byte: 41" },
        Formatting { "EchoOkRealigned", entry(EntryKind::EchoOk, echoOkEntry("ABCD", 1).text),
                     "2026-12-17 03:41:05.123     +12.345  ECHO-OK  4 bytes: 41 42 43 44  after 1 "
                     "stray byte" },
        Formatting {
            "EchoMismatchReportKeptExactly",
            entry(EntryKind::EchoMismatch, "Com485-3:Send waiting: 41 42 43 44  got: 41 42 "),
            "2026-12-17 03:41:05.123     +12.345  MISMATCH Com485-3:Send waiting: 41 42 43 44  "
            "got: 41 42 " },
        Formatting {
            "ErrorWithLineBreakInside", entry(EntryKind::Error, "Com485-1:Wait 5 got 2:\n41 42 "),
            "2026-12-17 03:41:05.123     +12.345  ERROR    Com485-1:Wait 5 got 2:\\x0A41 42 " },
        Formatting { "InfoAtSessionStart", entry(EntryKind::Info, "COM3 closed", microseconds(0)),
                     "2026-12-17 03:41:05.123      +0.000  INFO     COM3 closed" },
        Formatting { "DebugAfterADay",
                     entry(EntryKind::Debug, "Com485-3:Read : ", hours(30) + microseconds(999)),
                     "2026-12-17 03:41:05.123  +108000.000  DEBUG    Com485-3:Read : " },
        Formatting { "EmptyText", entry(EntryKind::Info, ""),
                     "2026-12-17 03:41:05.123     +12.345  INFO     " }),
    [](const testing::TestParamInfo<Formatting> &p) { return std::string(p.param.name); });

TEST(EntryFormatText, EveryByteReadsBackFromTheEscapedText)
{
    // The text holds every byte value from 0 to 255 once.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    std::string escaped;
    appendEscaped(escaped, all);
    // escapedLength must give the escaped size without building the string.
    EXPECT_EQ(escaped.size(), escapedLength(all));

    std::string back;
    // Decodes the escapes: "\\" becomes one backslash, "\xHH" becomes the byte with that hex
    // value, and any other character stands for itself.
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            back += escaped[i];
        } else if (escaped[i + 1] == '\\') {
            back += '\\';
            ++i;
        } else {
            ASSERT_EQ(escaped[i + 1], 'x');
            back += char(std::stoi(escaped.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
    }
    EXPECT_EQ(back, all);
    // What shows as itself: printable ASCII and Latin-1 from the no-break space on, but the
    // soft hyphen.
    for (int b = 0; b < 256; ++b) {
        // Byte 0xAD is the one Latin-1 byte at or above 0xA0 that is escaped.
        const bool shows = (b >= 0x20 && b < 0x7F) || (b >= 0xA0 && b != 0xAD);
        EXPECT_EQ(!isEscapedByte(static_cast<unsigned char>(b)), shows) << b;
    }
}

// ---- Entries for the link's events ----------------------------------------------------------

struct Made
{
    // An entry built by one of the entry functions, with the kind, text and payload byte count it
    // must have.
    const char *name;
    NewEntry entry;
    EntryKind kind;
    std::string text;
    std::uint64_t payload;
};

void PrintTo(const Made &m, std::ostream *os)
{
    *os << m.name;
}

class LogEntries : public testing::TestWithParam<Made>
{
};

TEST_P(LogEntries, KindTextAndPayload)
{
    const Made &m = GetParam();
    EXPECT_EQ(m.entry.kind, m.kind);
    EXPECT_EQ(m.entry.text, m.text);
    EXPECT_EQ(m.entry.payloadBytes, m.payload);
}

// Sent and received entries count their bytes as payload, and every other kind counts 0. A
// received entry keeps its raw bytes; escaping happens only when it is formatted. A link error
// report becomes a mismatch only when "Send waiting:" follows the port prefix directly. An unknown
// report kind such as 7 is kept as Info.
INSTANTIATE_TEST_SUITE_P(
    Events, LogEntries,
    testing::Values(
        Made { "SendCountsItsBytes", sendEntry(std::string("\0\xFF", 2), { "Wait send chars" }),
               EntryKind::Tx, "2 bytes: 00 FF  options: Wait send chars", 2 },
        Made { "ReceiveKeepsTheRawBytes", receiveEntry(std::string("\r\0", 2)), EntryKind::Rx,
               std::string("\r\0", 2), 2 },
        Made { "MismatchBothDumps", echoMismatchEntry("ABCD", ""), EntryKind::EchoMismatch,
               "sent 4 bytes: 41 42 43 44  got 0 bytes", 0 },
        Made {
            "LinkEchoReportIsAMismatch",
            linkReportEntry(kLinkReportError, "Com485-12:Send waiting: 41 42 43 44  got: 41 42 "),
            EntryKind::EchoMismatch, "Com485-12:Send waiting: 41 42 43 44  got: 41 42 ", 0 },
        Made { "LinkShortWriteIsAnError",
               linkReportEntry(kLinkReportError, "Com485-3:Tried to write 255, could write 12:"),
               EntryKind::Error, "Com485-3:Tried to write 255, could write 12:", 0 },
        Made { "EchoWordsElsewhereAreNoMismatch",
               linkReportEntry(kLinkReportError, "Com485-3:Wait 4 got 0:Send waiting: "),
               EntryKind::Error, "Com485-3:Wait 4 got 0:Send waiting: ", 0 },
        Made { "LinkDebugLine", linkReportEntry(kLinkReportDebug, "Com485-3:Read : 41 "),
               EntryKind::Debug, "Com485-3:Read : 41 ", 0 },
        Made { "UnknownReportKindIsKept", linkReportEntry(7, "Com485-3:?"), EntryKind::Info,
               "Com485-3:?", 0 },
        Made { "PortOpened", portOpenedEntry(3, "/dev/ttyUSB0", 115200), EntryKind::Info,
               "COM3 opened: /dev/ttyUSB0, 115200 baud, 8N1", 0 },
        Made { "PortOpenFailed", portOpenFailedEntry(2, "/dev/ttyS1: Permission denied"),
               EntryKind::Error, "COM2 could not be opened: /dev/ttyS1: Permission denied", 0 },
        Made { "DeviceBack", deviceBackEntry(3, "/dev/ttyUSB0"), EntryKind::Info,
               "COM3 back: /dev/ttyUSB0", 0 },
        Made { "PriorityRefused", priorityRefusedEntry("Operation not permitted"), EntryKind::Error,
               "Real-time priority refused: Operation not permitted", 0 }),
    [](const testing::TestParamInfo<Made> &p) { return std::string(p.param.name); });

} // namespace
