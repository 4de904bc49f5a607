// The entries for what happens on the link, ready for SessionLog::append. Bytes of a transfer
// go in as hex, and received bytes also as text; the link's own reports keep their exact text.
#pragma once

#include "log/session_log.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

// The kinds the link hands its reports to an error log with.
inline constexpr int kLinkReportError = 1; // "Communication error"
inline constexpr int kLinkReportDebug = 2; // "Communication debug"

// "7 bytes: 4B 69 73 73 61 0D 0A  options: Set RTS before, Wait TX Empty"; options are the
// names of the sending options that were on ("options: none" when none was).
NewEntry sendEntry(std::string_view data, const std::vector<std::string> &options);
// The received bytes as they came; the line format shows them as
// "7 bytes: 4B 69 73 73 61 0D 0A  text: "Kissa\x0D\x0A"".
NewEntry receiveEntry(std::string_view data);
// "5 bytes: 4B 69 73 73 61", and "  after 2 stray bytes" when the echo had to be re-aligned.
NewEntry echoOkEntry(std::string_view sent, std::size_t strayBytes = 0);
// "sent 4 bytes: 41 42 43 44  got 2 bytes: 41 42"
NewEntry echoMismatchEntry(std::string_view sent, std::string_view echo);

// A report of the link, as it is: an error (or, for the link's echo report "Com485-<n>:Send
// waiting: …", an echo mismatch) or a debug line.
NewEntry linkReportEntry(int kind, std::string line);

NewEntry infoEntry(std::string text);
NewEntry errorEntry(std::string text);
// "COM3 opened: /dev/ttyUSB0, 9600 baud, 8N1"
NewEntry portOpenedEntry(int port, std::string_view device, int baud);
// "COM3 could not be opened: <reason>" (an error)
NewEntry portOpenFailedEntry(int port, std::string_view reason);
// "COM3 closed"
NewEntry portClosedEntry(int port);
// "COM3 lost: /dev/ttyUSB0: <reason>" (an error: the link stopped working)
NewEntry deviceLostEntry(int port, std::string_view device, std::string_view reason);
// "COM3 back: /dev/ttyUSB0"
NewEntry deviceBackEntry(int port, std::string_view device);
// "Real-time priority refused: <reason>" (an error: sends then run without it)
NewEntry priorityRefusedEntry(std::string_view reason);

} // namespace porvik
