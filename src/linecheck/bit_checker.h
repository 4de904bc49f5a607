// Checks received bytes against the pattern that was sent, bit by bit.
//
// A byte lost or inserted on the way shifts everything after it; counted per bit, one dropped
// byte would become millions of bit errors. So at a byte that differs the checker waits for a
// window of the bytes after it and asks which explains them best: a changed byte in place, k
// bytes lost before it, or k bytes inserted. A slip costs as much as a whole wrong byte, so a
// byte with a few flipped bits stays a byte with flipped bits. Slips longer than the window are
// found by looking the received bytes up in the pattern's period (PRBS and counting only: in a
// fixed pattern a lost byte cannot be told from none).
//
// markIdle() tells the checker that the sender paused (an idle gap, or the line turned around):
// what happens to the first byte after it is counted apart, since a line without fail-safe bias
// fails exactly there.
#pragma once

#include "linecheck/test_pattern.h"

#include <cstdint>
#include <span>
#include <vector>

namespace porvik {

struct CheckTally
{
    uint64_t bytesExpected = 0; // what the sender says it sent (finish())
    uint64_t bytesReceived = 0;
    uint64_t bitsChecked = 0; // 8 per received byte that was compared to its sent byte
    uint64_t bitErrors = 0;
    uint64_t bytesInError = 0; // compared bytes with at least one bit wrong
    uint64_t invertedBytes = 0; // compared bytes that arrived with every bit inverted
    uint64_t bytesLost = 0;
    uint64_t bytesInserted = 0;
    uint64_t strayZeroOrFf = 0; // inserted bytes that were 0x00 or 0xFF
    // Runs of wrong, lost or inserted bytes with no good byte between: one flipped start bit
    // garbles a few bytes, one burst. Noise comes in bursts that are independent of each other.
    uint64_t errorBursts = 0;
    uint64_t idleMarks = 0;
    // Wrong or inserted bytes among the first kNearPause received after a pause.
    uint64_t errorsAfterIdle = 0;

    bool clean() const { return bitErrors == 0 && bytesLost == 0 && bytesInserted == 0; }
    CheckTally &operator+=(const CheckTally &other);
};

class BitChecker
{
public:
    static constexpr std::size_t kWindow = 16; // bytes compared to judge an alignment
    static constexpr std::size_t kMaxSlip = 16; // bytes lost or inserted found in the window
    static constexpr unsigned kNearPause = 4; // bytes after a pause that count as at the pause

    explicit BitChecker(const PatternStream &stream);

    void feed(std::span<const uint8_t> bytes);
    void markIdle();
    // The sender is done and sent `bytesSent` bytes: judges the bytes held back and counts
    // what never came as lost.
    void finish(uint64_t bytesSent);

    const CheckTally &tally() const { return m_tally; }
    // The position in the sent stream of the next byte expected.
    uint64_t position() const { return m_position; }
    // Received bytes held back until the bytes after them tell how to align them.
    std::size_t held() const { return m_held.size() - m_heldStart; }

private:
    struct Held
    {
        uint8_t value = 0;
        bool afterIdle = false; // among the first kNearPause bytes after a pause
    };

    void resolve(bool final);
    void compare(const Held &held);
    void insert(const Held &held);
    void bad(const Held &held);
    unsigned windowCost(std::size_t skipHeld, uint64_t from, std::size_t count,
                        unsigned limit) const;

    const PatternStream &m_stream;
    std::size_t m_maxSlip = 0;
    uint64_t m_position = 0;
    unsigned m_nearPause = 0; // bytes still to come that count as at the pause
    bool m_inBurst = false;
    std::vector<Held> m_held; // received bytes not yet judged, from m_heldStart on
    std::size_t m_heldStart = 0;
    CheckTally m_tally;
};

} // namespace porvik
