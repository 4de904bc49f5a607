/*
 * Counts response times in a sparse map of logarithmic buckets, so memory grows with the number of
 * distinct buckets rather than samples. percentile walks the buckets upward until the running
 * count reaches the rank.
 */
#include "monitor/response_times.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace porvik {

namespace {

constexpr std::uint32_t kExactBits = 10; // below 1024 us, one bucket per microsecond
constexpr std::uint32_t kSubBits = 9; // 512 buckets per power of two above

std::uint32_t bucketOf(std::uint64_t us)
{
    if (us < (1u << kExactBits))
        return std::uint32_t(us);
    const std::uint32_t power = std::uint32_t(std::bit_width(us)) - 1; // >= kExactBits
    // Keeps the 9 bits below the leading one: 1500 us has power 10 and sub (1500>>1)&511 = 238,
    // giving bucket 1262, whose middle is 1501.
    const std::uint32_t sub = std::uint32_t(us >> (power - kSubBits)) & ((1u << kSubBits) - 1);
    return (1u << kExactBits) + (power - kExactBits) * (1u << kSubBits) + sub;
}

// The middle of a bucket, in microseconds.
double middleOf(std::uint32_t bucket)
{
    if (bucket < (1u << kExactBits))
        return bucket;
    const std::uint32_t rest = bucket - (1u << kExactBits);
    const std::uint32_t power = rest / (1u << kSubBits) + kExactBits;
    const std::uint32_t sub = rest % (1u << kSubBits);
    const double width = std::ldexp(1.0, int(power - kSubBits));
    return std::ldexp(1.0, int(power)) + sub * width + width / 2;
}

} // namespace

void ResponseTimes::add(Duration time)
{
    const auto us = std::uint64_t(std::max<Duration::rep>(
        std::chrono::duration_cast<std::chrono::microseconds>(time).count(), 0));
    ++m_buckets[bucketOf(us)];
    ++m_count;
    m_max = std::max(m_max, time);
}

ResponseTimes::Duration ResponseTimes::percentile(double p) const
{
    if (m_count == 0)
        return Duration(0);
    // The nearest rank is at least 1: p 0.5 over 3 samples gives ceil(1.5) = 2.
    const auto rank = std::max<std::uint64_t>(
        1, std::uint64_t(std::ceil(std::clamp(p, 0.0, 1.0) * double(m_count))));
    std::uint64_t seen = 0;
    for (const auto &[bucket, samples] : m_buckets) {
        seen += samples;
        // Capped at m_max, since a bucket's middle can lie above every sample.
        if (seen >= rank)
            return std::min(Duration(std::llround(middleOf(bucket) * 1000)), m_max);
    }
    return m_max;
}

} // namespace porvik
