// The two-port check on real ports: one port sends the pattern, the other receives and checks
// it, rate after rate. Each port is a SerialLink on a LinkThread of its own (LineEnd: the
// command line's own, or a window's channels), so two links run at once as the program's one
// link does, and neither blocks the other.
//
// Each rate opens both ports at that rate, reads their TIOCGICOUNT counters (as the link tells
// them, since its open), sends the PRBS in blocks (after each the receiver is given time to
// get the whole block, then the pause is marked for the checker), then a block of 0x55, and
// reads the counters again. With both ways on, the ports then swap roles at the same rate.
// With a turnaround measure, each rate ends with frames that B answers one by one, each answer
// timed at A by the link's response timer (link/frame_split.h): how soon a half-duplex bus
// turns around, the far end's reaction and both drivers' holds included.
#pragma once

#include "linecheck/sweep_plan.h"
#include "linecheck/test_pattern.h"
#include "linecheck/wiring_diagnosis.h"
#include "link/frame_split.h"
#include "link/link_events.h"
#include "link/link_thread.h"
#include "link/serial_link.h"
#include "platform/wake_event.h"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace porvik {

struct TwoPortConfig
{
    std::string devices[2]; // [0] sends first ("A"), [1] receives first ("B")
    std::vector<unsigned> rates;
    SweepBudget budget { 0, std::chrono::milliseconds(2000) };
    LinePattern pattern = LinePattern::Prbs15;
    uint64_t seed = 1;
    bool bothWays = false;
    // The PRBS of a rate goes in this many blocks, pauses between (under a time budget, in
    // blocks of this share of it, as many as fit).
    std::size_t blocks = 16;
    bool alternatingBlock = true; // a block of 0x55 after the PRBS, for the diagnosis
    // After the last byte of a block is sent, how long the receiver may stay silent before the
    // rest counts as lost: this, plus the block's own line time.
    std::chrono::milliseconds quiet { 300 };
    // Each send waits until the receiver has the one before. Slower: the line idles between
    // sends. For a relay that cannot keep up with a pty's writes (see sendBlock).
    bool lockstep = false;
    // At each rate, this many frames of turnaroundLength bytes that B answers (0: none); an
    // answer that has not begun answerTimeout after its frame left is missed.
    std::size_t turnaroundFrames = 0;
    std::size_t turnaroundLength = 8;
    std::chrono::milliseconds answerTimeout { 1000 };
};

// One direction at one rate.
struct DirectionResult
{
    int from = 0; // index of the sending port
    RateResult result; // the PRBS
    CheckTally alternating; // the 0x55 block
};

// The turnaround measure at one rate: A's frames, B's answers, and each answer's time from the
// end of A's frame to the start of B's answer as A saw them.
struct TurnaroundResult
{
    unsigned rate = 0;
    uint64_t frames = 0;
    uint64_t answered = 0;
    std::vector<std::chrono::nanoseconds> times; // in the order the answers came
    // Timed from the end of the write, not of the line (a device with no line: a pty).
    bool unpaced = false;

    // The time that p % of the answers did not exceed (nearest rank; 0 the least, 100 the
    // most); zero without an answer.
    std::chrono::nanoseconds percentile(double p) const;
};

struct SweepProgress
{
    unsigned rate = 0;
    std::size_t step = 0; // 0-based, of steps
    std::size_t steps = 0;
    std::chrono::nanoseconds left {}; // line time still to go, this step included
};

// One port of the check: the link it drives (a SerialLink on a LinkThread) and what that link
// told since the last take. Where the link lives decides how the port opens and closes:
// DeviceLineEnd below has a link of its own; a window hands in ends over its own channels.
class LineEnd : public LinkEvents
{
public:
    explicit LineEnd(std::string device);
    LineEnd(const LineEnd &) = delete;
    LineEnd &operator=(const LineEnd &) = delete;

    const std::string &device() const { return m_device; }
    // Closes and opens at `baud`; false with the reason in error().
    bool open(unsigned baud);
    virtual void close() = 0;
    // Queues the bytes for sending, in sends of at most 255 bytes; returns at once.
    void send(const std::vector<uint8_t> &bytes);
    // On the owner's thread: takes what the link thread has told since the last call.
    void deliver() { thread().deliver(); }
    // Ends the waits of the sends under way.
    void cancel() { thread().cancel(); }
    bool busy() const { return thread().busy(); }

    // What arrived since the last take.
    std::vector<uint8_t> takeReceived();
    // When the last chunk taken was read (ReceiveStamp::at).
    std::chrono::steady_clock::time_point lastChunk() const { return m_lastChunk; }
    uint64_t bytesSent() const { return m_sent; }
    // Each received chunk with its stamp as it is told, besides; none: only the bytes are kept.
    void setChunkWatch(std::function<void(const ShortString &, const ReceiveStamp &)> watch)
    {
        m_chunkWatch = std::move(watch);
    }
    // The sends finished since the open, and how the last one went.
    uint64_t sendsFinished() const { return m_sendsFinished; }
    const SendOutcome &lastOutcome() const { return m_lastOutcome; }
    const LineErrorCounts &countersSinceOpen() const { return m_counters; }
    const std::string &error() const { return m_error; }
    bool lost() const { return m_lost; }

    // LinkEvents, on the owner's thread.
    void received(const ShortString &data, const ReceiveStamp &stamp) override;
    void sendFinished(const ShortString &data, const SendOutcome &outcome) override;
    void openFailed(int port, const std::string &reason) override;
    void deviceLost(int port, const std::string &device, const std::string &reason) override;
    void lineErrorsCounted(int port, const LineErrorCounts &sinceOpen) override;

protected:
    virtual LinkThread &thread() const = 0;
    // Opens the link's port at `baud` (the link reads the rate from its settings at the open).
    virtual bool openLink(unsigned baud) = 0;
    void setError(std::string error) { m_error = std::move(error); }

private:
    std::string m_device;
    std::vector<uint8_t> m_received;
    std::chrono::steady_clock::time_point m_lastChunk;
    std::function<void(const ShortString &, const ReceiveStamp &)> m_chunkWatch;
    uint64_t m_sent = 0;
    uint64_t m_sendsFinished = 0;
    SendOutcome m_lastOutcome;
    LineErrorCounts m_counters;
    std::string m_error;
    bool m_lost = false;
};

// A port opened by device path, with a link and a thread of its own.
class DeviceLineEnd final : public LineEnd
{
public:
    explicit DeviceLineEnd(std::string device);
    ~DeviceLineEnd() override;

    void close() override;
    // Raised whenever the link thread has something to deliver.
    int readyHandle() const { return m_ready.handle(); }
    void clearReady() { m_ready.clear(); }

protected:
    LinkThread &thread() const override { return *m_thread; }
    bool openLink(unsigned baud) override;

private:
    class Settings;

    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<LinkThread> m_thread; // after the link: ends before it
    WakeEvent m_ready;
};

// The evidence of one direction, rate by rate, for diagnoseLine.
std::vector<RateEvidence> rateEvidence(std::span<const DirectionResult> results, int from);

class TwoPortRun
{
public:
    using Progress = std::function<void(const SweepProgress &)>;
    using StopAsked = std::function<bool()>;
    // Returns once either end may have news, or after the time given; false when the run
    // cannot wait any more (the program ends), which stops it.
    using Wait = std::function<bool(std::chrono::milliseconds)>;

    // Opens config.devices as DeviceLineEnds.
    explicit TwoPortRun(TwoPortConfig config);
    // Runs on ends made elsewhere ([0] sends first), which must outlive the run; it closes
    // them at its end. config.devices are then only names.
    TwoPortRun(TwoPortConfig config, LineEnd &first, LineEnd &second, Wait wait);

    // Runs every rate (and direction) in turn. False when a port did not open or went away
    // (error() says which and why) or when stopAsked said so; the results so far are kept.
    bool run(const Progress &progress = {}, const StopAsked &stopAsked = {});

    const std::vector<DirectionResult> &results() const { return m_results; }
    const std::vector<TurnaroundResult> &turnarounds() const { return m_turnarounds; }
    const std::string &error() const { return m_error; }
    bool stopped() const { return m_stopped; }
    // How long run() took, from before the first open to after the last close.
    std::chrono::nanoseconds took() const { return m_took; }

private:
    bool runDirection(unsigned rate, int from, const StopAsked &stopAsked);
    bool runTurnaround(unsigned rate, const StopAsked &stopAsked);
    // Opens both at `rate`; false with the failing port's reason in m_error.
    bool openBoth(LineEnd &first, LineEnd &second, unsigned rate);
    // One wait for news, then what both ends told; false on a stop or a lost port.
    bool pollEnds(LineEnd &a, LineEnd &b, const StopAsked &stopAsked);
    // Sends bytes from one end and checks them at the other, until the checker has seen the
    // stream up to `end` (lost bytes included) or the line stays silent; false on a stop or a
    // lost port.
    bool sendBlock(LineEnd &tx, LineEnd &rx, const std::vector<uint8_t> &bytes, uint64_t end,
                   unsigned rate, BitChecker &check, std::chrono::nanoseconds &spent,
                   uint64_t &timed, const StopAsked &stopAsked);

    TwoPortConfig m_config;
    std::unique_ptr<DeviceLineEnd> m_owned[2];
    LineEnd *m_ends[2] = { nullptr, nullptr };
    Wait m_wait;
    std::vector<DirectionResult> m_results;
    std::vector<TurnaroundResult> m_turnarounds;
    std::string m_error;
    bool m_stopped = false;
    std::chrono::nanoseconds m_took {};
};

} // namespace porvik
