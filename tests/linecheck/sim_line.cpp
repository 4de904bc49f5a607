/*
 * Turns sent bytes into a waveform of level changes over time, then decodes it as a 16550-style
 * receiver would, counting line errors. carry builds the edge list from each byte's stop-bit end
 * time, with idle stretches between bytes where NoBias may sag or glitch. It then hands the list
 * to receive with the bit time and frame format the fault implies. receive finds start bits and
 * reads every bit through sample, which adds Reflections ringing. All three draw from the one
 * seeded engine, so results depend on the seed and the order of draws, and m_counts keeps growing
 * across calls.
 */
#include "sim_line.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace porvik::test {

const char *lineFaultName(LineFault fault)
{
    switch (fault) {
    case LineFault::None:
        return "Clean";
    case LineFault::Noise:
        return "Noise";
    case LineFault::Swapped:
        return "Swapped";
    case LineFault::NoBias:
        return "NoBias";
    case LineFault::Reflections:
        return "Reflections";
    case LineFault::WrongRate:
        return "WrongRate";
    case LineFault::WrongFormat:
        return "WrongFormat";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

SimLine::SimLine(LineFault fault, uint32_t seed, LineFaultSettings settings)
    : m_fault(fault)
    , m_settings(settings)
    , m_random(seed)
{
}

std::vector<ReceivedChar> SimLine::carry(const std::vector<uint8_t> &bytes,
                                         const std::vector<double> &stopBits, unsigned baud)
{
    if (bytes.empty())
        return {};
    // Bit time in seconds; at 115200 baud this is about 8.68 microseconds.
    const double bit = 1.0 / baud;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    auto chance = [&](double p) {
        return uniform(m_random) < p;
    };
    const bool inverted = m_fault == LineFault::Swapped;
    const bool noise = m_fault == LineFault::Noise;

    // The levels on the line as edges, built in time order.
    std::vector<Edge> edges;
    edges.reserve(bytes.size() * 10 + 64);
    // Inversion is applied here, so Swapped also inverts idle, sags and glitches. Dropping repeats
    // keeps levels strictly alternating from edge to edge.
    auto put = [&](double at, int level) {
        level = inverted ? 1 - level : level;
        if (edges.empty() || edges.back().level != level)
            edges.push_back({ at, level });
    };
    auto drive = [&](double at, int level) {
        // Noise flips each driven bit time independently. Sags and glitches call put directly and
        // are never flipped.
        put(at, noise && chance(m_settings.noiseFlip) ? 1 - level : level);
    };
    // The line at mark from `from` to `to`; `turn`: the sender's driver turns on at its end.
    auto idle = [&](double from, double to, bool turn) {
        // Pause length in bit times.
        const double room = (to - from) / bit;
        if (m_fault != LineFault::NoBias) {
            // One mark per bit time gives Noise a chance at every idle bit. The 1e-3 bit margin
            // stops rounding drift from driving an extra bit at `to`.
            for (double t = from; t < to - 1e-3 * bit; t += bit)
                drive(t, 1);
            return;
        }
        // Without bias the idle line is a single mark edge, not one per bit.
        put(from, 1);
        if (chance(m_settings.sagPerPause) && room > 8) {
            // A sag of 1 to 12 bit times in the first half of the pause.
            const double length = std::min(1.0 + std::floor(uniform(m_random) * 12), room / 2 - 1);
            // The sag starts at least one bit after the pause begins and ends by its middle.
            const double at = from + bit + uniform(m_random) * (room / 2 - 1 - length) * bit;
            put(at, 0);
            put(at + length * bit, 1);
        }
        if (turn && chance(m_settings.glitchPerTurn) && room > 8) {
            // The driver turns on: a blip of 0.55 to 0.9 bit, 2 to 4 bits before the start.
            const double width = (0.55 + 0.35 * uniform(m_random)) * bit;
            const double at = to - (2 + 2 * uniform(m_random)) * bit - width;
            put(at, 0);
            put(at + width, 1);
        }
    };

    // An 8N1 frame is 10 bits, so a start bit begins 10 bits before its stop bit ends. The line
    // idles 24 bits before the first one.
    double idleFrom = stopBits.front() - 10 * bit - 24 * bit;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const double start = stopBits[i] - 10 * bit;
        if (start > idleFrom)
            idle(idleFrom, start, start - idleFrom > 1.5 * bit);
        drive(start, 0);
        for (int j = 0; j < 8; ++j)
            drive(start + (1 + j) * bit, (bytes[i] >> j) & 1);
        drive(start + 9 * bit, 1);
        idleFrom = stopBits[i];
    }
    const double end = idleFrom + 24 * bit;
    idle(idleFrom, end, false);

    const bool parity = m_fault == LineFault::WrongFormat;
    // With rateFactor 1.08 the receiver's bit is 1/1.08 of the sender's, so its samples run early.
    const double rxBit = m_fault == LineFault::WrongRate ? bit / m_settings.rateFactor : bit;
    return receive(edges, end, rxBit, parity);
}

int SimLine::sample(const std::vector<Edge> &edges, double at)
{
    // The edge just before `at` holds the level in force there.
    auto after = std::upper_bound(edges.begin(), edges.end(), at,
                                  [](double t, const Edge &e) { return t < e.at; });
    if (after == edges.begin())
        return edges.front().level;
    const Edge &last = *(after - 1);
    int level = last.level;
    // The first edge is the initial level, not a transition, so it does not ring. With a = 0.2 and
    // t = tau, p is about 0.074.
    if (m_fault == LineFault::Reflections && after - 1 != edges.begin()) {
        const double since = at - last.at;
        const double p = m_settings.ringAmplitude * std::exp(-since / m_settings.ringTauSeconds);
        if (std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p)
            level = 1 - level;
    }
    return level;
}

std::vector<ReceivedChar> SimLine::receive(const std::vector<Edge> &edges, double end, double bit,
                                           bool parity)
{
    std::vector<ReceivedChar> out;
    // 8N1 is 10 bit times; 8E1 is 11.
    const double charBits = parity ? 11.0 : 10.0;
    double t = edges.front().at;
    bool waitForMark = edges.front().level == 0; // a line at space from the start starts nothing
    bool startKnown = false; // after a framing error the 0 just read is the next start bit
    double start = 0.0;
    std::size_t next = 0; // the first edge after t
    // `next` only moves forward, so `from` must never decrease between calls. The loop returns the
    // first later edge at the wanted level.
    auto seek = [&](double from, int level) -> const Edge * {
        while (next < edges.size() && edges[next].at <= from)
            ++next;
        for (std::size_t i = next; i < edges.size(); ++i) {
            if (edges[i].level == level)
                return &edges[i];
        }
        return nullptr;
    };
    for (;;) {
        if (!startKnown) {
            if (waitForMark) {
                const Edge *rise = seek(t, 1);
                if (!rise)
                    break;
                t = rise->at;
                waitForMark = false;
            }
            const Edge *fall = seek(t, 0);
            // Decoding stops once a whole character would not fit before `end`.
            if (!fall || fall->at + charBits * bit > end)
                break;
            start = fall->at;
            if (sample(edges, start + 0.5 * bit) == 1) { // too short for a start bit
                t = start + 0.5 * bit;
                continue;
            }
        }
        startKnown = false;
        unsigned value = 0;
        for (int j = 0; j < 8; ++j)
            value |= static_cast<unsigned>(sample(edges, start + (1.5 + j) * bit)) << j;
        const int parityBit = parity ? sample(edges, start + 9.5 * bit) : 0;
        // The stop bit's middle falls at 9.5 bits for 8N1 and 10.5 for 8E1.
        const double stopAt = start + (charBits - 0.5) * bit;
        const int stop = sample(edges, stopAt);
        // Every character is handed on, including breaks and errored ones, as the reader would get
        // it without INPCK.
        out.push_back({ stopAt, static_cast<uint8_t>(value) });
        t = stopAt;
        // serial8250_read_char: BI outranks PE, PE outranks FE.
        if (value == 0 && parityBit == 0 && stop == 0) {
            ++m_counts.brk;
            waitForMark = true;
            continue;
        }
        // Even parity: the parity bit must match the parity of the data bits' one count.
        if (parity && parityBit != (std::popcount(value) & 1))
            ++m_counts.parity;
        else if (stop == 0)
            ++m_counts.frame;
        if (stop == 0) {
            startKnown = true;
            // The 0 read as the stop bit becomes the next start bit, with its middle at stopAt.
            start = stopAt - 0.5 * bit;
        }
    }
    return out;
}

} // namespace porvik::test
