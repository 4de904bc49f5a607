// Every round-trip time of a run, kept whole so that its median and 99th percentile are
// exact rather than estimated from buckets. Each sample is a 64-bit count of nanoseconds, as
// the clock gives it: on a line a round trip takes at least one character time (10 us at
// 1 Mbaud), but the loopback device answers in well under a microsecond, and rounding that to
// zero would read as no time at all. A million frames hold 8 MB. Percentiles are read from a sorted copy that is brought up to date only when asked
// (sort what came since, merge it in), so adding a sample costs O(1) and the window's few
// reads a second cost one linear merge each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace porvik {

class RoundTripSamples
{
public:
    // A negative time (a clock that went back) counts as zero.
    void add(std::chrono::nanoseconds roundTrip);
    std::size_t count() const { return m_sorted.size() + m_fresh.size(); }

    // Nearest rank: the smallest sample that at least p percent of all samples do not
    // exceed (p in 0..100; 0 gives the minimum). The median is percentile(50), the lower of
    // the two middle samples for an even count. Zero without samples.
    std::chrono::nanoseconds percentile(double p) const;
    std::chrono::nanoseconds min() const { return percentile(0); }
    std::chrono::nanoseconds max() const { return percentile(100); }

private:
    void merge() const;

    mutable std::vector<int64_t> m_sorted;
    mutable std::vector<int64_t> m_fresh;
};

} // namespace porvik
