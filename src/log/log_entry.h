// One entry of the session log, as the log stamped it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace porvik {

// What the text of an entry is; the text itself is bytes of any value.
enum class EntryKind : std::uint8_t {
    Tx, // a Send: its bytes and the options it ran with
    Rx, // a received chunk; its text is the bytes themselves
    EchoOk, // the echo matched what was sent
    EchoMismatch, // the echo differed: both dumps
    Error, // a report of the link, a lost device, a refused priority
    Info, // port opened or closed, device back
    Debug, // the link's per-transfer lines ("Write: …", "Read : …")
    Frame, // received bytes that belong together: stamps, gap, bytes, CRC verdict, response
};
inline constexpr int kEntryKindCount = 8;

struct LogEntry
{
    std::uint64_t sequence = 0;
    EntryKind kind = EntryKind::Info;
    std::chrono::system_clock::time_point wallTime;
    // Monotonic: the wall clock may jump, this does not.
    std::chrono::microseconds sinceStart { 0 };
    std::string text;
};

} // namespace porvik
