#include "cli/progress_line.h"

#include "linktest/link_test_report.h"
#include "linktest/link_test_run.h"

namespace porvik::cli {

namespace {

// A terminal line repainted faster than this only flickers.
constexpr std::chrono::milliseconds kLivePace { 200 };
// Often enough to show a CI job is alive, rarely enough to keep its log short.
constexpr std::chrono::seconds kLogPace { 5 };

} // namespace

ProgressLine::ProgressLine(std::FILE *out, bool terminal, Clock::time_point start)
    : m_out(out)
    , m_terminal(terminal)
    , m_next(start + (terminal ? Clock::duration(kLivePace) : Clock::duration(kLogPace)))
{
}

std::string ProgressLine::text(const LinkTestRun &run)
{
    const LinkTestFigures f = run.figures();
    const LinkTestConfig &config = run.config();
    std::string s;
    if (config.limit == RunLimit::Count)
        s = std::to_string(f.framesSent) + "/" + std::to_string(config.count) + " frames";
    else
        s = std::to_string(f.framesSent) + " frames";
    s += " (" + std::to_string(int(run.progress() * 100.0)) + " %), " + std::to_string(f.failing)
        + " failed (" + fixedText(f.frameErrorRate * 100.0, 3) + " %)";
    if (f.roundTrip.count)
        s += ", round trip median " + millisecondsText(f.roundTrip.median);
    if (const auto left = run.timeLeft())
        s += ", " + spanText(*left) + " left";
    return s;
}

void ProgressLine::update(const LinkTestRun &run, Clock::time_point now)
{
    if (now < m_next)
        return;
    m_next = now + (m_terminal ? Clock::duration(kLivePace) : Clock::duration(kLogPace));
    if (m_terminal) {
        // Back to the line's start, rewrite, clear what the longer old text left.
        std::fprintf(m_out, "\r%s\x1b[K", text(run).c_str());
        m_live = true;
    } else {
        std::fprintf(m_out, "porvik-linktest: %s\n", text(run).c_str());
    }
    std::fflush(m_out);
}

void ProgressLine::finish()
{
    if (m_live)
        std::fputc('\n', m_out);
    m_live = false;
    std::fflush(m_out);
}

} // namespace porvik::cli
