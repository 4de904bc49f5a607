// The far end's answer to a request, waited for on the link's side right after the Send: what
// arrives is read as the link thread reads it (stamped chunks, told to the link's watcher like
// any received bytes), split into frames at the frame gap of the port's baud rate, and the
// first frame that began after the transmission ended is the answer, timed from that end
// (link/frame_split.h).
#pragma once

#include "link/link_events.h"

#include <chrono>
#include <string>

namespace porvik {

class SerialLink;

struct AwaitedAnswer
{
    bool answered = false;
    std::string bytes;
    std::chrono::nanoseconds responseTime {};
    bool cancelled = false; // the link's wake handle ended the wait (Stop)
    bool deviceLost = false;
};

// An answer must begin within timeout after the end of the transmission; one that began in
// time is read to its end. A frame ends at the frame gap, and a driver may hand its last bytes
// over up to kDriverHold later (a USB adapter's latency timer), so that much more silence is
// waited for before a frame counts as whole.
inline constexpr std::chrono::milliseconds kDriverHold { 20 };

AwaitedAnswer awaitAnswer(SerialLink &link, const SendOutcome &sent,
                          std::chrono::milliseconds timeout);

} // namespace porvik
