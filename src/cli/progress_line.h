// The run's live figures on stderr. On a terminal one line is rewritten in place a few times
// a second; into a file or a CI log a full line goes out every 5 s, so the log shows the run
// is alive without drowning in it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace porvik {
class LinkTestRun;
}

namespace porvik::cli {

class ProgressLine
{
public:
    using Clock = std::chrono::steady_clock;

    ProgressLine(std::FILE *out, bool terminal, Clock::time_point start);

    // Shows the figures if it is time to.
    void update(const LinkTestRun &run, Clock::time_point now);
    // Ends a live line, so what follows starts on a line of its own.
    void finish();

    // "120/1000 frames (12 %), 0 failed (0.000 %), round trip median 1.234 ms, 35 s left".
    static std::string text(const LinkTestRun &run);

private:
    std::FILE *m_out;
    bool m_terminal;
    Clock::time_point m_next;
    bool m_live = false; // a live line stands unfinished
};

} // namespace porvik::cli
