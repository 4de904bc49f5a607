// Response times kept in bounded memory over any length of run: exact to the microsecond up to
// about 1 ms, then in buckets of 1/512 of their power of two (0.2 %, under 1 ms up to about
// 0.5 s). Percentiles are nearest-rank: the smallest time at or below which p of the samples
// lie.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

namespace porvik {

class ResponseTimes
{
public:
    using Duration = std::chrono::nanoseconds;

    void add(Duration time);
    std::uint64_t count() const { return m_count; }
    // p in [0, 1]; 0 with no samples.
    Duration percentile(double p) const;
    Duration median() const { return percentile(0.5); }
    Duration max() const { return m_max; }

private:
    std::map<std::uint32_t, std::uint64_t> m_buckets; // bucket index, samples
    std::uint64_t m_count = 0;
    Duration m_max { 0 };
};

} // namespace porvik
