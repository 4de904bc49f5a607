// How finely the monitor can time what it hears. A USB adapter hands received bytes on when
// its latency timer runs out (FTDI: 16 ms by default, 1 ms with low latency) or its buffer
// fills, so silences shorter than that cannot be seen; the monitor asks for low latency and
// states what it got. Coarser than 1.5 characters, a silence inside a frame cannot be told
// apart from none, and frames held together are only cut by their Modbus length.
#pragma once

#include "link/link_events.h"

#include <chrono>
#include <optional>
#include <string>

namespace porvik {

struct ReadResolution
{
    std::optional<std::chrono::nanoseconds> time; // none: the driver does not say
    bool coarse = false; // coarser than 1.5 characters (the inner gap) at the baud rate
    // "Time resolution 1 ms (latency timer, low latency on)", with the warning when coarse.
    std::string text;
};

ReadResolution readResolution(const LineDriverState &state, int baud);

} // namespace porvik
