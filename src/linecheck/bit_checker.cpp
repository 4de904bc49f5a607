#include "linecheck/bit_checker.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace porvik {

namespace {

// A slip is charged as one whole wrong byte per byte slipped.
constexpr unsigned kSlipCost = 8;

} // namespace

CheckTally &CheckTally::operator+=(const CheckTally &other)
{
    bytesExpected += other.bytesExpected;
    bytesReceived += other.bytesReceived;
    bitsChecked += other.bitsChecked;
    bitErrors += other.bitErrors;
    bytesInError += other.bytesInError;
    invertedBytes += other.invertedBytes;
    bytesLost += other.bytesLost;
    bytesInserted += other.bytesInserted;
    strayZeroOrFf += other.strayZeroOrFf;
    errorBursts += other.errorBursts;
    idleMarks += other.idleMarks;
    errorsAfterIdle += other.errorsAfterIdle;
    return *this;
}

BitChecker::BitChecker(const PatternStream &stream)
    : m_stream(stream)
    // A slip of a whole period looks like none; keep the window well inside one.
    , m_maxSlip(std::min(kMaxSlip, stream.periodLength() / 4))
{
    m_held.reserve(kWindow + 2 * kMaxSlip + 1);
}

void BitChecker::feed(std::span<const uint8_t> bytes)
{
    m_tally.bytesReceived += bytes.size();
    for (const uint8_t byte : bytes) {
        const bool afterIdle = m_nearPause > 0;
        if (m_nearPause > 0)
            --m_nearPause;
        if (m_heldStart == m_held.size() && byte == m_stream.at(m_position)) {
            ++m_position;
            m_tally.bitsChecked += 8;
            m_inBurst = false;
            continue;
        }
        m_held.push_back({ byte, afterIdle });
        if (m_held.size() - m_heldStart >= kWindow + m_maxSlip)
            resolve(false);
    }
}

void BitChecker::markIdle()
{
    m_nearPause = kNearPause;
    ++m_tally.idleMarks;
}

void BitChecker::finish(uint64_t bytesSent)
{
    resolve(true);
    m_tally.bytesExpected = bytesSent;
    if (bytesSent > m_position) {
        m_tally.bytesLost += bytesSent - m_position;
        m_position = bytesSent;
    }
}

void BitChecker::compare(const Held &held)
{
    const uint8_t sent = m_stream.at(m_position++);
    const unsigned wrong
        = static_cast<unsigned>(std::popcount(static_cast<uint8_t>(held.value ^ sent)));
    m_tally.bitsChecked += 8;
    m_tally.bitErrors += wrong;
    if (wrong == 0) {
        m_inBurst = false;
        return;
    }
    ++m_tally.bytesInError;
    if (wrong == 8)
        ++m_tally.invertedBytes;
    bad(held);
}

void BitChecker::bad(const Held &held)
{
    if (held.afterIdle)
        ++m_tally.errorsAfterIdle;
    if (!m_inBurst)
        ++m_tally.errorBursts;
    m_inBurst = true;
}

void BitChecker::insert(const Held &held)
{
    ++m_tally.bytesInserted;
    if (held.value == 0x00 || held.value == 0xFF)
        ++m_tally.strayZeroOrFf;
    bad(held);
}

// Bit errors of `count` held bytes, from the held byte `skipHeld` on, against the stream from
// position `from`; stops counting once past `limit`.
unsigned BitChecker::windowCost(std::size_t skipHeld, uint64_t from, std::size_t count,
                                unsigned limit) const
{
    unsigned cost = 0;
    for (std::size_t i = 0; i < count && cost <= limit; ++i) {
        const uint8_t got = m_held[m_heldStart + skipHeld + i].value;
        cost += static_cast<unsigned>(
            std::popcount(static_cast<uint8_t>(got ^ m_stream.at(from + i))));
    }
    return cost;
}

void BitChecker::resolve(bool final)
{
    const std::size_t needed = final ? 1 : kWindow + m_maxSlip;
    while (m_held.size() - m_heldStart >= needed) {
        const Held front = m_held[m_heldStart];
        if (front.value == m_stream.at(m_position)) {
            ++m_position;
            m_tally.bitsChecked += 8;
            ++m_heldStart;
            m_inBurst = false;
            continue;
        }
        const std::size_t available = m_held.size() - m_heldStart;
        const std::size_t maxInserted = std::min(m_maxSlip, available - 1);
        // With the full lookahead every alignment is judged on the same kWindow bytes. At the
        // end of the stream fewer are left: then each is judged on all that is left, the
        // bytes an insertion takes counted as the slip they are.
        const bool ending = available < kWindow + m_maxSlip;
        const std::size_t count = ending ? available : kWindow;
        const auto insertedCount = [&](std::size_t k) {
            return ending ? count - k : count;
        };

        // In place first: a tie keeps the byte where it is.
        unsigned best = windowCost(0, m_position, count, std::numeric_limits<unsigned>::max());
        std::size_t lost = 0;
        std::size_t inserted = 0;
        for (std::size_t k = 1; k <= m_maxSlip && k * kSlipCost < best; ++k) {
            const unsigned costLost
                = k * kSlipCost + windowCost(0, m_position + k, count, best - k * kSlipCost);
            if (costLost < best) {
                best = costLost;
                lost = k;
                inserted = 0;
            }
            if (k > maxInserted)
                continue;
            const unsigned costInserted
                = k * kSlipCost + windowCost(k, m_position, insertedCount(k), best - k * kSlipCost);
            if (costInserted < best) {
                best = costInserted;
                lost = 0;
                inserted = k;
            }
        }
        // Nothing in the window fits: a longer loss? Look the bytes up in the period.
        if (best > 2 * count && count >= 4 && m_stream.periodLength() > 4 * kMaxSlip) {
            if (const auto found = m_stream.locate(front.value, m_held[m_heldStart + 1].value)) {
                const uint64_t period = m_stream.periodLength();
                const uint64_t ahead = (*found + period - m_position % period) % period;
                if (ahead > 0 && windowCost(0, m_position + ahead, count, 2) <= 2) {
                    lost = static_cast<std::size_t>(ahead);
                    inserted = 0;
                }
            }
        }

        if (inserted > 0) {
            for (std::size_t i = 0; i < inserted; ++i)
                insert(m_held[m_heldStart + i]);
            m_heldStart += inserted;
            continue;
        }
        if (lost > 0) {
            if (!m_inBurst)
                ++m_tally.errorBursts;
            m_inBurst = true;
        }
        m_tally.bytesLost += lost;
        m_position += lost;
        compare(front);
        ++m_heldStart;
    }
    if (m_heldStart == m_held.size()) {
        m_held.clear();
        m_heldStart = 0;
    } else if (m_heldStart > kWindow) {
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(m_heldStart));
        m_heldStart = 0;
    }
}

} // namespace porvik
