// What one append to the session log costs as the log fills up to its limit and then drops.
//
// Each round fills one log with the default limits through the levels, as a session would, and
// at each level times a window of appends one by one: from empty, from 25 %, 50 %, 75 % and
// just below the byte limit (the window ends before it), and from a full log, where every
// append drops the oldest entries. The filling between the windows is not timed. A new empty
// log last shows how far apart two equal measurements come out. The entries are a link
// session's mix: a send, the debug line, the echo verdict and a received chunk, made before the
// window so that only the append is timed. The median round counts.
//
// The figure that matters is each level's cost over the cost from empty; the largest single
// append shows that no append does work in proportion to what the log holds.
//
// One log fills up, rather than a new one per level, because that is how the heap grows in a
// session: with a new log per level, the windows above the earlier peak came out about 1.4
// times dearer, and no dearer once glibc's heap trimming was turned off
// (GLIBC_TUNABLES=glibc.malloc.trim_threshold=...): fresh pages, not the log.
//
//     bench_log [rounds] [appends-per-window]
//
// A window of more than about 12,000 appends reaches past the next level; the run says so.
#include "log/log_entries.h"
#include "log/session_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace porvik;

namespace {

using Clock = std::chrono::steady_clock;

// The entries of one Send and its reply, in turn.
NewEntry sessionEntry(std::size_t n)
{
    const std::string frame = "Kissa " + std::to_string(n) + "\r\n";
    switch (n % 4) {
    case 0:
        return sendEntry(
            frame, { "Set RTS before", "Wait TX Empty", "Wait send chars", "Clear RTS after" });
    case 1:
        return linkReportEntry(kLinkReportDebug, "Com485-3:Write: 4B 69 73 73 61 20 33 0D 0A ");
    case 2:
        return echoOkEntry(frame);
    default:
        return receiveEntry("OK " + std::to_string(n) + "\r\n");
    }
}

struct Level
{
    const char *name;
    double fill; // share of the byte limit held before the window; above 1: full and dropping
};

struct Sample
{
    double nsPerAppend = 0;
    double maxNs = 0;
    double heldMiB = 0;
};

// Fills log (untimed) to the level, then times a window of appends.
Sample measure(SessionLog &log, const Level &level, std::size_t window, std::size_t &n)
{
    std::vector<NewEntry> entries;
    entries.reserve(window);
    double windowBytes = 0;
    for (std::size_t i = 0; i < window; ++i) {
        entries.push_back(sessionEntry(n + i));
        windowBytes += double(entries.back().text.size() + kEntryCharge);
    }

    const double limit = double(log.limits().maxBytes);
    if (level.fill > 1) {
        while (log.droppedCount() == 0)
            log.append(sessionEntry(n++));
    } else {
        // "below limit" leaves just the room the window takes.
        const double target
            = std::max(0.0, std::min(level.fill * limit, limit - windowBytes - 1024));
        while (double(log.bytesHeld()) < target)
            log.append(sessionEntry(n++));
    }
    n += window;

    Sample sample;
    sample.heldMiB = double(log.bytesHeld()) / (1 << 20);
    const bool dropping = log.droppedCount() > 0;
    const auto start = Clock::now();
    auto last = start;
    for (NewEntry &entry : entries) {
        log.append(std::move(entry));
        const auto now = Clock::now();
        sample.maxNs = std::max(sample.maxNs, double(std::chrono::nanoseconds(now - last).count()));
        last = now;
    }
    sample.nsPerAppend = double(std::chrono::nanoseconds(last - start).count()) / double(window);
    if (!dropping && log.droppedCount() > 0)
        std::fprintf(stderr, "warning: %s dropped entries within the window\n", level.name);
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::size_t window = argc > 2 ? std::size_t(std::max(1, std::atoi(argv[2]))) : 10'000;
    const std::vector<Level> levels = {
        { "empty", 0.0 },       { "25 %", 0.25 },    { "50 %", 0.5 },        { "75 %", 0.75 },
        { "below limit", 1.0 }, { "dropping", 2.0 }, { "empty again", 0.0 },
    };

    std::vector<std::vector<Sample>> samples(levels.size());
    for (int round = 0; round < rounds; ++round) {
        // One log fills up through the levels, as in a session; the last level starts a new
        // one, to show how far apart two equal measurements come out.
        auto log = std::make_unique<SessionLog>();
        std::size_t n = 0;
        for (std::size_t l = 0; l < levels.size(); ++l) {
            if (l + 1 == levels.size()) {
                log = std::make_unique<SessionLog>();
                n = 0;
            }
            samples[l].push_back(measure(*log, levels[l], window, n));
        }
    }

    std::printf("Session log append, limit %zu MiB, %zu appends per window, median of %d rounds\n",
                LogLimits {}.maxBytes >> 20, window, rounds);
    std::printf("%-12s %9s %11s %8s %12s\n", "from", "held MiB", "ns/append", "ratio", "max ns");
    double base = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        std::vector<double> ns, maxNs, held;
        for (const Sample &s : samples[l]) {
            ns.push_back(s.nsPerAppend);
            maxNs.push_back(s.maxNs);
            held.push_back(s.heldMiB);
        }
        const double cost = median(ns);
        if (l == 0)
            base = cost;
        std::printf("%-12s %9.2f %11.1f %8.2f %12.0f\n", levels[l].name, median(held), cost,
                    cost / base, median(maxNs));
    }
    return 0;
}
