// PollPace: how soon the main window asks the link again for received bytes. 10 ms as a rule.
// 1 ms after a poll that found half the kernel's line buffer (4 KiB) or more: the line brings
// more than 10 ms ticks take, and the buffers of the kernel and the adapter would overflow and
// lose bytes. 50 ms once nothing has come, and nothing was sent, for a second: then a tick costs
// more in waking the program than in asking the port. A line at 921600 baud brings 4.6 KB in
// 50 ms; what the line discipline's 4 KiB do not take waits in the tty layer's flip buffers,
// which hold far more. A send is usually answered, so it brings back the 10 ms pace at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace porvik {

class PollPace
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kNormalMs = 10;
    static constexpr int kBusyMs = 1;
    static constexpr int kQuietMs = 50;
    static constexpr std::size_t kBusyBytes = 2048;
    static constexpr std::chrono::milliseconds kQuietAfter { 1000 };

    // The interval after a poll, at time now, that took `bytes` bytes.
    int next(std::size_t bytes, Clock::time_point now);
    // The interval after a send at time now.
    int sent(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_quietSince;
};

} // namespace porvik
