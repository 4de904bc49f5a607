#include "linktest/link_test_run.h"

#include "link/modbus_crc.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace porvik {

std::string configProblem(const LinkTestConfig &config)
{
    switch (config.payload) {
    case PayloadKind::TextLine:
        if (config.fixedBytes.empty())
            return "The text line is empty.";
        break;
    case PayloadKind::HexLine:
        if (config.fixedBytes.empty())
            return "The hex line holds no bytes.";
        break;
    case PayloadKind::Counting:
    case PayloadKind::Random:
        if (config.length < 1 || config.length > kMaxFrameBytes)
            return "The frame length must be 1 to 255 bytes.";
        break;
    }
    if (config.limit == RunLimit::Count && config.count < 1)
        return "The run needs at least one frame.";
    if (config.limit == RunLimit::Count && config.count > kMaxFrameCount)
        return "A run takes at most " + std::to_string(kMaxFrameCount) + " frames.";
    if (config.limit == RunLimit::Duration && config.duration.count() <= 0)
        return "The run needs a duration.";
    if (config.interval.count() < 0)
        return "The interval cannot be negative.";
    return {};
}

const char *stopReasonText(StopReason reason)
{
    switch (reason) {
    case StopReason::Running:
        return "running";
    case StopReason::CountReached:
        return "count reached";
    case StopReason::DurationReached:
        return "duration reached";
    case StopReason::StoppedByUser:
        return "stopped by user";
    case StopReason::DeviceLost:
        return "device lost";
    case StopReason::PortClosed:
        break;
    }
    return "port closed";
}

LinkTestRun::LinkTestRun(LinkTestConfig config, FrameSender &sender, const RunClock &clock)
    : m_config(std::move(config))
    , m_sender(sender)
    , m_clock(clock)
    , m_payload(m_config.payload, m_config.fixedBytes, m_config.length, m_config.seed)
    , m_start(clock.now())
{
}

bool LinkTestRun::step()
{
    if (finished())
        return false;
    const bool timed = m_config.limit == RunLimit::Duration;
    if (timed && elapsed() >= m_config.duration) {
        finish(StopReason::DurationReached);
        return false;
    }
    // A closed port would fail every remaining frame in a moment and bury the run's real
    // figures under them.
    m_notReady = m_sender.notReadyReason();
    if (!m_notReady.empty()) {
        finish(StopReason::PortClosed);
        return false;
    }

    std::string frame = m_payload.next();
    if (m_config.appendCrc)
        frame = withModbusCrc(std::string_view(frame).substr(0, kMaxFrameBytes - 2));
    const auto before = m_clock.now();
    FrameResult result = m_config.requestResponse
        ? m_sender.sendRequest(frame, m_config.responseTimeout)
        : m_sender.sendFrame(frame);
    if (result.answerExpected && m_config.appendCrc) {
        result.crcChecked = true;
        result.answerCrcOk = result.answered && checkModbusCrc(result.answer) == CrcVerdict::Ok;
    }
    const auto after = m_clock.now();
    // A hold after the frame's end is no time of the run's; one that went on past a Stop that
    // came during the frame counts only up to the Stop, which ended the run's time.
    const auto frameEnd = after - result.heldAfter;
    const auto held = finished()
        ? std::clamp(m_end - frameEnd, std::chrono::nanoseconds(0), result.heldAfter)
        : result.heldAfter;
    m_held += held;
    if (result.cancelled && result.written == 0) {
        // Stop came before a byte went out: nothing of the frame is on the line.
        if (!finished())
            finish(StopReason::StoppedByUser);
        return false;
    }
    m_sendTime += std::max(after - before - result.heldAfter, std::chrono::nanoseconds(0));
    ++m_framesSent;
    // A frame Stop cut short went on the line all the same (the far end heard it): it is
    // counted as sent, stopped before its echo (verdictOf).
    m_stats.add(result);
    if (result.cancelled && !finished())
        finish(StopReason::StoppedByUser);

    // stop() may come while the frame is out (from a nested event loop); it stands.
    if (finished())
        return false;
    if (result.deviceLost)
        finish(StopReason::DeviceLost);
    else if (!timed && m_framesSent >= m_config.count)
        finish(StopReason::CountReached);
    else if (timed && elapsed() >= m_config.duration)
        finish(StopReason::DurationReached);
    return !finished();
}

void LinkTestRun::stop()
{
    if (!finished())
        finish(StopReason::StoppedByUser);
}

void LinkTestRun::finish(StopReason reason)
{
    m_end = m_clock.now();
    m_reason = reason;
}

std::chrono::nanoseconds LinkTestRun::elapsed() const
{
    return (finished() ? m_end : m_clock.now()) - m_start - m_held;
}

LinkTestFigures LinkTestRun::figures() const
{
    LinkTestFigures f = m_stats.figures(elapsed());
    f.held = m_held;
    return f;
}

std::chrono::milliseconds LinkTestRun::nextDelay() const
{
    if (finished())
        return {};
    auto delay = m_config.interval;
    if (m_config.limit == RunLimit::Duration) {
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(m_config.duration - elapsed());
        delay = std::clamp(left, std::chrono::milliseconds(0), delay);
    }
    return delay;
}

double LinkTestRun::progress() const
{
    if (m_reason == StopReason::CountReached || m_reason == StopReason::DurationReached)
        return 1.0;
    if (m_config.limit == RunLimit::Count)
        return std::min(1.0, double(m_framesSent) / double(std::max<uint64_t>(m_config.count, 1)));
    const double part = std::chrono::duration<double>(elapsed()).count()
        / std::chrono::duration<double>(m_config.duration).count();
    return std::clamp(part, 0.0, 1.0);
}

std::optional<std::chrono::milliseconds> LinkTestRun::timeLeft() const
{
    using std::chrono::milliseconds;
    if (finished())
        return milliseconds(0);
    if (m_config.limit == RunLimit::Duration)
        return std::chrono::ceil<milliseconds>(
            std::max(m_config.duration - elapsed(), std::chrono::nanoseconds(0)));
    if (m_framesSent == 0)
        return std::nullopt;
    // In nanoseconds, a billion frames of an hour each would not fit: the product is taken in
    // floating point, and in milliseconds it fits with room to spare (kMaxFrameCount).
    const auto perFrame = m_sendTime / static_cast<int64_t>(m_framesSent) + m_config.interval;
    const auto remaining = m_config.count > m_framesSent ? m_config.count - m_framesSent : 0;
    const double ms = std::ceil(double(perFrame.count()) / 1e6 * double(remaining));
    return milliseconds(static_cast<milliseconds::rep>(ms));
}

} // namespace porvik
