#include "linecheck/two_port_run.h"

#include "link/device_names.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace porvik {

namespace {

using Clock = std::chrono::steady_clock;

// How long the receiver may stay silent after a block before the block counts as done: late
// bytes and inserted ones then still join it.
std::chrono::nanoseconds settleTime(unsigned rate)
{
    return std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(30), lineTime(rate, 20));
}

} // namespace

LineEnd::LineEnd(std::string device)
    : m_device(std::move(device))
{
}

bool LineEnd::open(unsigned baud)
{
    close();
    m_error.clear();
    m_counters = {};
    m_sendsFinished = 0;
    // What came before the open (a two-wire sender's own echo) is no part of the next step.
    deliver();
    m_received.clear();
    const bool opened = openLink(baud);
    deliver();
    if (!opened && m_error.empty())
        m_error = "the port did not take " + std::to_string(baud) + " baud";
    return opened;
}

void LineEnd::send(const std::vector<uint8_t> &bytes)
{
    for (std::size_t at = 0; at < bytes.size(); at += kShortStringMax) {
        const std::size_t n = std::min(kShortStringMax, bytes.size() - at);
        ShortString chunk(reinterpret_cast<const char *>(bytes.data() + at), n);
        thread().post([chunk = std::move(chunk)](SerialLink &link) { link.send(chunk); });
    }
}

std::vector<uint8_t> LineEnd::takeReceived()
{
    std::vector<uint8_t> taken;
    taken.swap(m_received);
    return taken;
}

void LineEnd::received(const ShortString &data, const ReceiveStamp &stamp)
{
    m_lastChunk = stamp.at;
    m_received.insert(m_received.end(), data.begin(), data.end());
    if (m_chunkWatch)
        m_chunkWatch(data, stamp);
}

void LineEnd::sendFinished(const ShortString &, const SendOutcome &outcome)
{
    m_sent += outcome.written;
    ++m_sendsFinished;
    m_lastOutcome = outcome;
}

void LineEnd::openFailed(int, const std::string &reason)
{
    m_error = reason;
}

void LineEnd::deviceLost(int, const std::string &device, const std::string &reason)
{
    m_lost = true;
    m_error = reason.empty() ? device + ": gone" : reason;
}

void LineEnd::lineErrorsCounted(int, const LineErrorCounts &sinceOpen)
{
    m_counters = sinceOpen;
}

// The link asks its settings for the rate at each open; the run sets it before. The pattern
// goes in many Sends, none of which purges the queues (a purge would drop the tail of the one
// before, still waiting to leave); the transmitter-empty wait, the one option on, paces them.
class DeviceLineEnd::Settings final : public LinkSettings
{
public:
    int port() const override { return 0; }
    int baud() const override { return static_cast<int>(rate); }
    bool option(SendOption option) const override { return option == SendOption::WaitTXEmpty; }

    unsigned rate = 9600;
};

DeviceLineEnd::DeviceLineEnd(std::string device)
    : LineEnd(std::move(device))
    , m_settings(std::make_unique<Settings>())
{
    m_link = std::make_unique<SerialLink>(*m_settings, [this](int) {
        OpenResult result = openDevice(this->device());
        result.device = this->device();
        if (!result.status.ok())
            setError(result.status.text);
        return result;
    });
    m_link->setShowErrors(false);
    m_link->setPurgeBeforeSend(false);
    m_thread = std::make_unique<LinkThread>(*m_link);
    m_thread->addEvents(this);
    m_thread->setNotify([this](bool) { m_ready.raise(); });
    m_thread->start();
}

DeviceLineEnd::~DeviceLineEnd()
{
    close();
}

bool DeviceLineEnd::openLink(unsigned baud)
{
    m_settings->rate = baud;
    return m_link->openPort([this](const std::function<void()> &step) {
        m_thread->call([&step](SerialLink &) { step(); });
    });
}

void DeviceLineEnd::close()
{
    m_thread->cancel();
    m_thread->call([](SerialLink &link) { link.closePort(); });
    deliver();
}

TwoPortRun::TwoPortRun(TwoPortConfig config)
    : m_config(std::move(config))
{
}

TwoPortRun::TwoPortRun(TwoPortConfig config, LineEnd &first, LineEnd &second, Wait wait)
    : m_config(std::move(config))
    , m_ends { &first, &second }
    , m_wait(std::move(wait))
{
}

bool TwoPortRun::run(const Progress &progress, const StopAsked &stopAsked)
{
    const auto started = Clock::now();
    if (!m_ends[0]) {
        for (int i = 0; i < 2; ++i) {
            m_owned[i] = std::make_unique<DeviceLineEnd>(m_config.devices[i]);
            m_ends[i] = m_owned[i].get();
        }
        m_wait = [this](std::chrono::milliseconds limit) {
            const int fds[2] = { m_owned[0]->readyHandle(), m_owned[1]->readyHandle() };
            Readiness ready[2];
            waitReadable(fds, ready, 2, limit);
            m_owned[0]->clearReady();
            m_owned[1]->clearReady();
            return true;
        };
    }
    // At each rate, each way, then the turnaround frames if asked for.
    const std::size_t ways = m_config.bothWays ? 2 : 1;
    const std::size_t perRate = ways + (m_config.turnaroundFrames > 0 ? 1 : 0);
    const std::size_t steps = m_config.rates.size() * perRate;
    const auto stepTime = [this, perRate, ways](std::size_t step) {
        const unsigned r = m_config.rates[step / perRate];
        if (step % perRate < ways)
            return lineTime(r, bytesForBudget(r, m_config.budget));
        // A frame and its answer on the line; the far end's reaction is not known ahead.
        return lineTime(r, 2 * m_config.turnaroundFrames * m_config.turnaroundLength);
    };
    bool ok = true;
    for (std::size_t step = 0; step < steps && ok; ++step) {
        const unsigned rate = m_config.rates[step / perRate];
        if (progress) {
            std::chrono::nanoseconds left {};
            for (std::size_t later = step; later < steps; ++later)
                left += stepTime(later);
            progress({ rate, step, steps, left });
        }
        const std::size_t kind = step % perRate;
        ok = kind < ways ? runDirection(rate, static_cast<int>(kind), stopAsked)
                         : runTurnaround(rate, stopAsked);
    }
    for (LineEnd *end : m_ends)
        end->close();
    if (m_owned[0]) {
        for (int i = 0; i < 2; ++i) {
            m_owned[i].reset();
            m_ends[i] = nullptr;
        }
    }
    m_took = Clock::now() - started;
    return ok;
}

bool TwoPortRun::runDirection(unsigned rate, int from, const StopAsked &stopAsked)
{
    // A time budget covers the whole step, opening the ports included.
    const auto deadline = Clock::now() + m_config.budget.time;
    LineEnd &tx = *m_ends[from];
    LineEnd &rx = *m_ends[1 - from];
    if (!openBoth(tx, rx, rate))
        return false;
    DirectionResult d;
    d.from = from;
    d.result.rate = rate;
    d.result.senderBefore = tx.countersSinceOpen();
    d.result.receiverBefore = rx.countersSinceOpen();

    std::chrono::nanoseconds spent {};
    uint64_t timed = 0;
    const PatternStream stream(m_config.pattern, m_config.seed);
    BitChecker check(stream);
    const bool byTime = m_config.budget.bits == 0;
    const uint64_t nominal = bytesForBudget(rate, m_config.budget);
    const uint64_t alternatingBytes
        = m_config.alternatingBlock ? std::clamp<uint64_t>(nominal / 8, 1, 4096) : 0;
    // Under a time budget the 0x55 block comes out of it; a bit budget is for the PRBS alone.
    const uint64_t prbsBytes = byTime ? nominal - std::min(nominal - 1, alternatingBytes) : nominal;
    const uint64_t blocks = std::clamp<uint64_t>(m_config.blocks, 1, prbsBytes);
    const uint64_t blockBytes = prbsBytes / blocks;
    // How long a block of n bytes takes, all told: the receiver's settling once, and per byte
    // its line time, or as long as the blocks so far took per byte when that is longer (gaps
    // between sends, lockstep, a busy machine).
    const auto settle = settleTime(rate);
    std::chrono::nanoseconds taken {};
    uint64_t takenBytes = 0, takenBlocks = 0;
    const auto perByte = [&](uint64_t n) {
        const auto spentOnBytes = taken - settle * static_cast<int64_t>(takenBlocks);
        const auto measured = takenBytes == 0 || spentOnBytes.count() <= 0
            ? std::chrono::nanoseconds {}
            : spentOnBytes * static_cast<int64_t>(n) / static_cast<int64_t>(takenBytes);
        return std::max(lineTime(rate, n), measured);
    };
    const auto blockTime = [&](uint64_t n) {
        return settle + perByte(n);
    };
    std::vector<uint8_t> block;
    uint64_t at = 0;
    bool ok = true;
    for (uint64_t b = 0; ok; ++b) {
        if (!byTime && b == blocks)
            break;
        std::size_t size = byTime ? blockBytes : prbsBytes * (b + 1) / blocks - at;
        bool last = false;
        if (byTime && b > 0) {
            // The next block and the 0x55 block after it must both end by the deadline: the
            // last block is cut to the time left, or left out when that is too short.
            const auto left = deadline - Clock::now() - blockTime(alternatingBytes) - settle;
            const auto full = perByte(blockBytes);
            if (left < full) {
                size = left <= full / 8
                    ? 0
                    : static_cast<std::size_t>(blockBytes * left.count() / full.count());
                last = true;
            }
            if (size == 0)
                break;
        }
        const auto blockStart = Clock::now();
        block.resize(size);
        stream.fill(at, block);
        at += block.size();
        check.markIdle();
        ok = sendBlock(tx, rx, block, at, rate, check, spent, timed, stopAsked);
        taken += Clock::now() - blockStart;
        takenBytes += block.size();
        ++takenBlocks;
        if (last)
            break;
    }
    // Bytes that came after the last block settled are still the PRBS's.
    rx.deliver();
    check.feed(rx.takeReceived());
    check.finish(at);
    d.result.tally = check.tally();

    if (ok && alternatingBytes > 0) {
        const PatternStream alternating(LinePattern::Alternating, 0);
        BitChecker alternatingCheck(alternating);
        block.assign(alternatingBytes, 0x55);
        alternatingCheck.markIdle();
        ok = sendBlock(tx, rx, block, block.size(), rate, alternatingCheck, spent, timed,
                       stopAsked);
        alternatingCheck.finish(block.size());
        d.alternating = alternatingCheck.tally();
    }
    tx.deliver();
    rx.deliver();
    d.result.senderAfter = tx.countersSinceOpen();
    d.result.receiverAfter = rx.countersSinceOpen();
    const double seconds = std::chrono::duration<double>(spent).count();
    d.result.achievedRate
        = seconds > 0.0 ? static_cast<double>(timed) * kBitsPerChar / seconds : 0.0;
    m_results.push_back(d);
    return ok;
}

bool TwoPortRun::openBoth(LineEnd &first, LineEnd &second, unsigned rate)
{
    for (LineEnd *end : { &first, &second }) {
        if (!end->open(rate)) {
            m_error = end->device() + ": " + end->error();
            return false;
        }
    }
    return true;
}

bool TwoPortRun::pollEnds(LineEnd &a, LineEnd &b, const StopAsked &stopAsked)
{
    if ((stopAsked && stopAsked()) || !m_wait(std::chrono::milliseconds(10))) {
        m_stopped = true;
        a.cancel();
        b.cancel();
        return false;
    }
    a.deliver();
    b.deliver();
    for (LineEnd *end : { &a, &b }) {
        if (end->lost()) {
            m_error = end->device() + ": " + end->error();
            return false;
        }
    }
    return true;
}

bool TwoPortRun::runTurnaround(unsigned rate, const StopAsked &stopAsked)
{
    LineEnd &a = *m_ends[0];
    LineEnd &b = *m_ends[1];
    if (!openBoth(a, b, rate))
        return false;
    TurnaroundResult t;
    t.rate = rate;
    const FrameGaps gaps = defaultFrameGaps(static_cast<int>(rate));
    const PatternStream stream(m_config.pattern, m_config.seed);
    const std::size_t length = std::clamp<std::size_t>(m_config.turnaroundLength, 1, kShortStringMax);
    std::vector<uint8_t> frame(length);
    bool ok = true;
    for (std::size_t n = 0; n < m_config.turnaroundFrames && ok; ++n) {
        stream.fill(n * length, frame);
        FrameSplitter splitter(gaps);
        ResponseTimer timer;
        std::vector<Frame> done;
        a.setChunkWatch([&](const ShortString &data, const ReceiveStamp &stamp) {
            splitter.add(data, stamp, done);
        });
        // A's frame, whatever A still had (its echo of the frame before) left behind.
        a.takeReceived();
        b.takeReceived();
        const uint64_t aSends = a.sendsFinished();
        a.send(frame);
        ++t.frames;
        bool timing = false, answering = false, answered = false;
        uint64_t bSends = 0;
        std::size_t heard = 0;
        std::optional<Clock::time_point> deadline;
        while (!answered) {
            const auto before = Clock::now();
            if (!(ok = pollEnds(a, b, stopAsked)))
                break;
            if (!timing && a.sendsFinished() > aSends) {
                const SendOutcome &sent = a.lastOutcome();
                t.unpaced = !sent.paced;
                timer.transmitted(sent.transmitted, sent.transmittedReckoned,
                                  sent.paced ? gaps.charTime : nanoseconds(0));
                deadline = sent.transmitted + m_config.answerTimeout;
                timing = true;
            }
            // B answers once A's whole frame is in; what it hears after (its own echo on a
            // two-wire bus) is dropped with the next frame's start.
            if (!answering) {
                heard += b.takeReceived().size();
                if (heard >= length) {
                    bSends = b.sendsFinished();
                    b.send(frame);
                    answering = true;
                }
            }
            if (!timing)
                continue;
            // Only what was read before this pass began may end a frame (frame_split.h).
            splitter.flush(before, done);
            for (const Frame &f : done) {
                if (const auto time = timer.answer(f)) {
                    t.times.push_back(*time);
                    ++t.answered;
                    answered = true;
                    break;
                }
            }
            done.clear();
            // An answer that began in time is read to its end (a driver may hold its last bytes
            // for its latency timer).
            if (!answered && !splitter.hasOpenFrame()
                && Clock::now() >= *deadline + gaps.frameGap + std::chrono::milliseconds(20))
                break;
        }
        // B's answer is out before the next frame, so no two frames meet on the line.
        while (ok && answering && b.sendsFinished() <= bSends)
            ok = pollEnds(a, b, stopAsked);
        a.setChunkWatch({});
    }
    m_turnarounds.push_back(std::move(t));
    return ok;
}

bool TwoPortRun::sendBlock(LineEnd &tx, LineEnd &rx, const std::vector<uint8_t> &bytes,
                           uint64_t end, unsigned rate, BitChecker &check,
                           std::chrono::nanoseconds &spent, uint64_t &timed,
                           const StopAsked &stopAsked)
{
    const auto sentAt = Clock::now();
    // In lockstep a send goes only once the receiver has all of the one before.
    std::size_t posted = 0;
    const auto postNext = [&] {
        const std::size_t n = m_config.lockstep ? std::min(kShortStringMax, bytes.size() - posted)
                                                : bytes.size() - posted;
        tx.send(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(posted),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(posted + n)));
        posted += n;
    };
    postNext();
    const uint64_t start = end - bytes.size();
    // Silence this long once all is sent means the rest is not coming; a little after the
    // last byte lets inserted bytes and late ones join this block, not the next.
    const auto quietLimit = m_config.quiet + lineTime(rate, bytes.size());
    const auto settle = settleTime(rate);
    uint64_t got = 0;
    Clock::time_point lastStamp;
    auto lastNews = Clock::now();
    for (;;) {
        if (stopAsked && stopAsked()) {
            m_stopped = true;
            tx.cancel();
            return false;
        }
        if (!m_wait(std::chrono::milliseconds(10))) {
            m_stopped = true;
            tx.cancel();
            return false;
        }
        rx.deliver();
        tx.deliver();
        if (tx.lost() || rx.lost()) {
            m_error = (tx.lost() ? tx : rx).device() + ": " + (tx.lost() ? tx : rx).error();
            return false;
        }
        const std::vector<uint8_t> in = rx.takeReceived();
        const auto now = Clock::now();
        if (!in.empty()) {
            lastStamp = rx.lastChunk();
            check.feed(in);
            got += in.size();
            lastNews = now;
        }
        if (tx.busy())
            continue;
        const auto silent = now - lastNews;
        const bool whole = check.position() + check.held() >= start + posted;
        if (posted < bytes.size()) {
            if (whole || silent >= m_config.quiet) {
                postNext();
                lastNews = now;
            }
            continue;
        }
        if (!in.empty())
            continue;
        if ((whole && silent >= settle) || silent >= quietLimit)
            break;
    }
    // From the send to the last byte read: the receiver's hold (a FIFO time-out, a USB
    // adapter's latency timer) counts against the rate, which is why only a rate under half
    // the line rate is taken as a fallback.
    if (got > 0 && lastStamp > sentAt) {
        spent += lastStamp - sentAt;
        timed += got;
    }
    return true;
}

std::chrono::nanoseconds TurnaroundResult::percentile(double p) const
{
    if (times.empty())
        return {};
    std::vector<std::chrono::nanoseconds> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: the smallest time that at least p % of the answers did not exceed.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    const std::size_t at = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return sorted[std::min(at, sorted.size() - 1)];
}

std::vector<RateEvidence> rateEvidence(std::span<const DirectionResult> results, int from)
{
    std::vector<RateEvidence> rates;
    for (const DirectionResult &d : results) {
        if (d.from == from)
            rates.push_back(
                { d.result.rate, d.result.tally, d.alternating, d.result.receiverErrors() });
    }
    return rates;
}

} // namespace porvik
