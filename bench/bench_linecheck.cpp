// What the line check's bit checker costs: bits checked per CPU second, on a clean PRBS-15
// stream and on one with a flip, a lost and an inserted byte every ~1000 bytes. The checker must
// never be the bottleneck of a two-port test; the goal is ten times 921600 bit/s. Reports the
// median of several runs.
#include "linecheck/bit_checker.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace porvik;

namespace {

double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> received(const PatternStream &stream, std::size_t bytes, bool damaged)
{
    std::mt19937 random(1);
    std::vector<uint8_t> out;
    out.reserve(bytes + bytes / 100);
    for (std::size_t i = 0; i < bytes; ++i) {
        const uint8_t byte = stream.at(i);
        if (!damaged || random() % 1000 != 0) {
            out.push_back(byte);
            continue;
        }
        switch (random() % 3) {
        case 0:
            out.push_back(static_cast<uint8_t>(byte ^ (1u << (random() % 8))));
            break;
        case 1:
            break; // lost
        default:
            out.push_back(static_cast<uint8_t>(random()));
            out.push_back(byte);
        }
    }
    return out;
}

double bitsPerCpuSecond(const PatternStream &stream, const std::vector<uint8_t> &bytes)
{
    BitChecker checker(stream);
    const double start = cpuSeconds();
    for (std::size_t i = 0; i < bytes.size(); i += 255)
        checker.feed(std::span(bytes).subspan(i, std::min<std::size_t>(255, bytes.size() - i)));
    checker.finish(bytes.size());
    const double spent = cpuSeconds() - start;
    return static_cast<double>(checker.tally().bitsChecked) / spent;
}

} // namespace

int main()
{
    constexpr std::size_t kBytes = 32 * 1024 * 1024;
    constexpr double kGoal = 10.0 * 921600.0;
    const PatternStream stream(LinePattern::Prbs15, 7);
    for (const bool damaged : { false, true }) {
        const std::vector<uint8_t> bytes = received(stream, kBytes, damaged);
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run)
            runs.push_back(bitsPerCpuSecond(stream, bytes));
        std::sort(runs.begin(), runs.end());
        const double median = runs[runs.size() / 2];
        std::printf("%-34s %8.1f Mbit per CPU second, %6.0f x the goal of 10 x 921600 bit/s\n",
                    damaged ? "PRBS-15, a fault every ~1000 bytes:" : "PRBS-15, clean:",
                    median / 1e6, median / kGoal);
    }
    return 0;
}
