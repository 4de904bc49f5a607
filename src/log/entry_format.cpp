/*
 * Builds the single line of text for each log entry, and computes that line's length without
 * building it. appendFormattedEntry writes the local time with milliseconds, the right-aligned
 * elapsed time, the padded kind label and the escaped text. For received data it writes a counted
 * hex dump instead, followed by the escaped text in quotes. formattedLength mirrors every piece of
 * that layout by arithmetic, so a change to one must be made to the other; appendEscaped and
 * escapedLength are paired the same way.
 */
#include "log/entry_format.h"

#include "log/local_time.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace porvik {

namespace {

constexpr std::size_t kKindColumns = 8;
constexpr std::size_t kElapsedColumns = 10;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kReceivedText = "  text: \"";

struct KindTexts
{
    std::string_view label; // in the line
    std::string_view name; // for people
};
// In EntryKind order.
constexpr std::array<KindTexts, kEntryKindCount> kKindTexts = { {
    { "TX", "TX" },
    { "RX", "RX" },
    { "ECHO-OK", "Echo OK" },
    { "MISMATCH", "Echo mismatch" },
    { "ERROR", "Error" },
    { "INFO", "Info" },
    { "DEBUG", "Debug" },
    { "FRAME", "Frame" },
} };
// Fails the build if the kind count and the last kind, Frame, disagree.
static_assert(int(EntryKind::Frame) == kEntryKindCount - 1);

// "2026-12-17 03:41:05": the same second is asked for many times in a row, and the time-zone
// conversion is the dear part, so each thread keeps the last one.
void appendCalendarSecond(std::string &out, std::time_t second)
{
    thread_local std::time_t cachedSecond = -1;
    thread_local std::array<char, 32> cachedText {};
    thread_local int cachedLength = 0;
    // The length test forces a conversion on the first call, when a second of -1 would otherwise
    // match the initial cache.
    if (second != cachedSecond || cachedLength == 0) {
        const std::tm tm = localCalendarTime(second);
        // snprintf returns the length written, which is 19 for a four-digit year; formattedLength
        // counts those 19 plus the dot and three milliseconds digits.
        cachedLength = std::snprintf(cachedText.data(), cachedText.size(),
                                     "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedSecond = second;
    }
    out.append(cachedText.data(), std::size_t(cachedLength));
}

// Expects 0..999 and writes it with leading zeros: 7 gives "007".
void appendThreeDigits(std::string &out, long long value)
{
    out += char('0' + value / 100);
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

// "+12.345" and its length.
int elapsedDigits(std::chrono::microseconds sinceStart, std::array<char, 32> &digits)
{
    // A negative elapsed time is written as "+0.000"; 12345 ms gives "+12.345".
    const long long ms = std::max(
        0LL,
        (long long)(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count()));
    return std::snprintf(digits.data(), digits.size(), "+%lld.%03lld", ms / 1000, ms % 1000);
}

// The elapsed time, right-aligned.
void appendElapsed(std::string &out, std::chrono::microseconds sinceStart)
{
    std::array<char, 32> digits;
    const auto length = std::size_t(elapsedDigits(sinceStart, digits));
    // "+12.345" is 7 characters, so it gets three blanks; a longer value is not cut and simply
    // widens the line.
    if (length < kElapsedColumns)
        out.append(kElapsedColumns - length, ' ');
    out.append(digits.data(), length);
}

std::size_t elapsedLength(std::chrono::microseconds sinceStart)
{
    std::array<char, 32> digits;
    return std::max(kElapsedColumns, std::size_t(elapsedDigits(sinceStart, digits)));
}

} // namespace

std::string_view kindLabel(EntryKind kind)
{
    return kKindTexts.at(std::size_t(kind)).label;
}

std::string_view kindName(EntryKind kind)
{
    return kKindTexts.at(std::size_t(kind)).name;
}

bool isEscapedByte(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0) || byte == 0xAD;
}

void appendEscaped(std::string &out, std::string_view bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Because the backslash is doubled, a single backslash in the line always starts a \xHH
        // escape, so the bytes can be read back.
        if (byte == '\\') {
            out += "\\\\";
        } else if (isEscapedByte(byte)) {
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 15];
        } else {
            out += c;
        }
    }
}

std::size_t escapedLength(std::string_view bytes)
{
    // Starts from one character per byte and adds what appendEscaped writes beyond that: one for a
    // doubled backslash, three for \xHH.
    std::size_t length = bytes.size();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            length += 1;
        else if (isEscapedByte(byte))
            length += 3;
    }
    return length;
}

namespace {

void appendHexBytes(std::string &out, std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // A blank goes only between bytes, so n bytes take 3n-1 characters.
        if (i > 0)
            out += ' ';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 15];
    }
}

} // namespace

std::string hexBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    appendHexBytes(out, bytes);
    return out;
}

void appendCountedHex(std::string &out, std::string_view bytes)
{
    out += std::to_string(bytes.size());
    out += bytes.size() == 1 ? " byte" : " bytes";
    // An empty chunk stops at "0 bytes", with no colon.
    if (bytes.empty())
        return;
    out += ": ";
    appendHexBytes(out, bytes);
}

void appendFormattedEntry(std::string &out, const LogEntry &entry)
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(entry.wallTime.time_since_epoch()).count();
    // Floor division, so a time before 1970 still gets 0..999 milliseconds.
    const long long second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    appendCalendarSecond(out, std::time_t(second));
    out += '.';
    // This is always 0..999 because of the floor: -1 ms gives second -1 and 999 milliseconds.
    appendThreeDigits(out, ms - second * 1000);
    out += "  ";
    appendElapsed(out, entry.sinceStart);
    out += "  ";
    const std::string_view label = kindLabel(entry.kind);
    out += label;
    // Pads the label to eight columns plus one blank: "TX" gets seven blanks, "MISMATCH" gets one.
    out.append(kKindColumns - label.size() + 1, ' ');
    // Received entries hold raw bytes, so they are dumped as hex and then as quoted, escaped text.
    if (entry.kind == EntryKind::Rx) {
        appendCountedHex(out, entry.text);
        out += kReceivedText;
        appendEscaped(out, entry.text);
        out += '"';
        return;
    }
    appendEscaped(out, entry.text);
}

std::string formatEntry(const LogEntry &entry)
{
    std::string out;
    out.reserve(64 + entry.text.size());
    appendFormattedEntry(out, entry);
    return out;
}

std::size_t formattedLength(const LogEntry &entry)
{
    // Date and time with milliseconds, two blanks, the elapsed time, two blanks, the kind and
    // its blank.
    const std::size_t fixed = 23 + 2 + elapsedLength(entry.sinceStart) + 2 + kKindColumns + 1;
    if (entry.kind != EntryKind::Rx)
        return fixed + escapedLength(entry.text);
    const std::size_t n = entry.text.size();
    // For 7 bytes: "7" is 1, " bytes" is 6, then ": " and 3·7-1 = 20 hex characters, 29 in all;
    // for 0 bytes only "0 bytes", which is 7.
    const std::size_t counted
        = std::to_string(n).size() + (n == 1 ? 5 : 6) + (n > 0 ? 2 + 3 * n - 1 : 0);
    // Then the "  text: \"" prefix, the escaped bytes and the closing quote.
    return fixed + counted + kReceivedText.size() + escapedLength(entry.text) + 1;
}

} // namespace porvik
