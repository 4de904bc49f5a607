// An entry as one line of text, the same in the log window, in a saved log and in the log file:
//
//     2026-12-17 03:41:05.123     +12.345  TX       7 bytes: 4B 69 73 73 61 0D 0A  options: …
//
// the wall-clock time in the local time zone with milliseconds, the time since the session
// started (seconds, right-aligned in ten columns), the kind in eight columns, and the text. The
// text's bytes stay as they are (Latin-1, so byte 160 is the no-break space), except those that
// would break the line or not show: control bytes, DEL, the C1 range and the soft hyphen are
// written \xHH, and the backslash is doubled, so every entry is exactly one line and the bytes
// can be read back from it. A received chunk is kept as its bytes and shown here as
//
//     RX       7 bytes: 4B 69 73 73 61 0D 0A  text: "Kissa\x0D\x0A"
#pragma once

#include "log/log_entry.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace porvik {

std::string formatEntry(const LogEntry &entry);
// Appends formatEntry(entry) to out, without a line end.
void appendFormattedEntry(std::string &out, const LogEntry &entry);
// formatEntry(entry).size(), without formatting it.
std::size_t formattedLength(const LogEntry &entry);

// The kind as the line shows it: "TX", "RX", "ECHO-OK", "MISMATCH", "ERROR", "INFO", "DEBUG".
std::string_view kindLabel(EntryKind kind);
// The kind as a person reads it: "TX", "RX", "Echo OK", "Echo mismatch", "Error", "Info",
// "Debug".
std::string_view kindName(EntryKind kind);

// Whether a byte is written as \xHH.
bool isEscapedByte(unsigned char byte);
void appendEscaped(std::string &out, std::string_view bytes);
std::size_t escapedLength(std::string_view bytes);

// Two upper-case hex digits per byte, separated by one blank: "4B 69 73".
std::string hexBytes(std::string_view bytes);
// "7 bytes: 4B 69 73 73 61 0D 0A", "1 byte: 41", "0 bytes"
void appendCountedHex(std::string &out, std::string_view bytes);

} // namespace porvik
