#include "linktest/round_trip_samples.h"

#include <algorithm>
#include <cmath>

namespace porvik {

void RoundTripSamples::add(std::chrono::nanoseconds roundTrip)
{
    m_fresh.push_back(std::max<int64_t>(roundTrip.count(), 0));
}

void RoundTripSamples::merge() const
{
    if (m_fresh.empty())
        return;
    std::sort(m_fresh.begin(), m_fresh.end());
    const auto middle = static_cast<std::ptrdiff_t>(m_sorted.size());
    m_sorted.insert(m_sorted.end(), m_fresh.begin(), m_fresh.end());
    std::inplace_merge(m_sorted.begin(), m_sorted.begin() + middle, m_sorted.end());
    m_fresh.clear();
}

std::chrono::nanoseconds RoundTripSamples::percentile(double p) const
{
    merge();
    if (m_sorted.empty())
        return {};
    const double n = double(m_sorted.size());
    // p * n first: for whole percentages that product is exact, so a rank such as 99 of 100
    // does not become 99.00000000000001 and round up.
    const double rank = std::ceil(std::clamp(p, 0.0, 100.0) * n / 100.0);
    const auto index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
    return std::chrono::nanoseconds(m_sorted[std::min(index, m_sorted.size() - 1)]);
}

} // namespace porvik
