#include "link/serial_link.h"

#include "link/device_names.h"
#include "link/frame_split.h"
#include "link/hex_dump.h"
#include "platform/dialogs.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

namespace porvik {

namespace {

// Fixed line time-outs: a read ends at a gap of more than 100 ms after a byte or at
// 20 ms per byte + 500 ms; a write ends at 20 ms per byte + 500 ms at the latest.
constexpr PortTimeouts kLinkTimeouts { 100, 20, 500, 20, 500 };

// How often a lost device is looked for: a re-plugged adapter takes about a second to appear,
// and a look costs a file-system lookup.
constexpr std::chrono::seconds kLookInterval { 1 };

// Why a send ran without real-time priority, as the watcher is told.
constexpr char kPriorityRefused[]
    = "this user may not take it (allow it with an rtprio limit in /etc/security/limits.conf "
      "or CAP_SYS_NICE); sending at normal priority";

std::string format2(const char *pattern, std::size_t a, std::size_t b)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, static_cast<int>(a), static_cast<int>(b));
    return text;
}

// Clears a flag when the scope ends, also when a log callback throws.
class FlagScope
{
public:
    explicit FlagScope(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
};

// Puts the thread's priority back once, at the end of send or when send unwinds.
class RaisedPriority
{
public:
    RaisedPriority() = default;
    RaisedPriority(const RaisedPriority &) = delete;
    RaisedPriority &operator=(const RaisedPriority &) = delete;
    ~RaisedPriority() { restore(); }

    void save(ThreadPriority &control)
    {
        m_control = &control;
        m_saved = control.save();
    }
    // False when the thread may not take a real-time priority.
    bool raise() { return !m_control || m_control->raise(); }
    void restore()
    {
        if (m_control)
            std::exchange(m_control, nullptr)->restore(m_saved);
    }

private:
    ThreadPriority *m_control = nullptr;
    SavedPriority m_saved;
};

} // namespace

SerialLink::SerialLink(const LinkSettings &settings, PortOpener opener, ThreadPriority *priority)
    : m_settings(settings)
    , m_opener(opener ? std::move(opener) : PortOpener(openComPort))
    , m_priority(priority ? priority : &systemThreadPriority())
    , m_clock([] { return std::chrono::steady_clock::now(); })
{
}

SerialLink::~SerialLink()
{
    closePort();
}

bool SerialLink::openPort(const PortStep &onPort)
{
    const PortStep run = onPort ? onPort : PortStep([](const std::function<void()> &step) { step(); });
    run([this] { closePort(); });

    int port = 0;
    for (;;) {
        port = m_settings.port();
        PortStatus failure;
        bool opened = false;
        run([&] {
            OpenResult result = m_opener(port);
            if (!result.port) {
                failure = result.status;
                return;
            }
            m_port = std::move(result.port);
            m_port->setWakeHandle(m_wakeFd);
            m_device = result.device;
            opened = true;
        });
        if (opened)
            break;
        bool again = false;
        if (m_showErrors) {
            const std::string text = "Error opening COM" + std::to_string(port) + ": " + failure.text;
            again = dialogs().warningAbortRetry(text) != BoxAnswer::Abort;
        }
        run([&] {
            reportError("Can not open port " + std::to_string(port));
            if (m_events)
                m_events->openFailed(port, failure.text);
        });
        if (!again)
            return false;
    }

    // The user must know about a refused line setting even with m_showErrors off; Retry
    // cannot help here, so the answer is not looked at. The port stays open as it was.
    PortStatus configured;
    run([&] {
        m_openPort = port;
        configured = setUpPort();
        if (configured.ok() && m_events) {
            m_events->portOpened(port, m_device, m_lineBaud);
            tellTurnaround();
            m_events->lineDriverSet(port, m_lineDriver);
        }
    });
    if (!configured.ok()) {
        dialogs().warningAbortRetry("Error setting COM" + std::to_string(port) + ": "
                                    + configured.text);
        run([&] {
            if (m_events)
                m_events->openFailed(port, configured.text);
        });
        return false;
    }
    return true;
}

void SerialLink::tellTurnaround()
{
    const TurnaroundInfo info = m_port->turnaround();
    if (m_events && !info.method.empty())
        m_events->turnaroundChosen(m_openPort, turnaroundText(info, m_lineBaud));
}

void SerialLink::setWakeHandle(int fd)
{
    m_wakeFd = fd;
    if (m_port)
        m_port->setWakeHandle(fd);
}

PortStatus SerialLink::setUpPort()
{
    m_lineBaud = m_settings.baud();
    const PortStatus configured = m_port->configure(m_lineBaud);
    if (!configured.ok())
        return configured;
    m_commStatus = {};
    m_port->clearErrors(m_commStatus);
    m_commErrors = m_commStatus.errors;
    m_port->setTimeouts(kLinkTimeouts);
    setUpLineDriver();
    return configured;
}

void SerialLink::setUpLineDriver()
{
    const LineDriverSettings wanted = m_settings.lineDriver();
    LineDriverState state;
    state.settingProblems = wanted.problems;
    state.lowLatencyWanted = wanted.lowLatency;
    if (wanted.lowLatency) {
        const PortStatus set = m_port->setLowLatency(true);
        state.lowLatencyOn = set.ok();
        if (!set.ok())
            state.lowLatencyText = "Low latency not set: " + set.text;
    }
    state.latencyTimerMs = m_port->latencyTimerMs();
    state.kernelModeWanted = wanted.kernelMode;
    if (wanted.kernelMode) {
        const Rs485Config mode = wanted.mode();
        const PortStatus set = m_port->setRs485(mode, state.accepted);
        if (set.ok()) {
            state.kernelModeOn = state.accepted.enabled;
            state.kernelModeText = "Kernel RS-485 mode: " + rs485Text(state.accepted);
            for (const std::string &change : rs485Changes(mode, state.accepted))
                state.kernelModeText += "; " + change;
        } else if (set.error == PortError::Unsupported) {
            // Nothing changed; the port goes on as it would without the mode.
            state.kernelModeText = std::string(kNoKernelRs485) + " (" + set.text + ")";
        } else {
            state.kernelModeText = "Kernel RS-485 mode not set: " + set.text;
        }
    }
    m_lineDriver = state;
    m_counting = m_port->lineCounters(m_countsAtOpen);
    m_countsTold = {};
}

bool SerialLink::countsSinceOpen(LineErrorCounts &counts)
{
    LineErrorCounts now;
    if (!m_counting || !m_port || !m_port->lineCounters(now))
        return false;
    counts = lineErrorsSince(m_countsAtOpen, now);
    return true;
}

void SerialLink::tellLineErrors(const LineErrorCounts &sinceOpen)
{
    if (sinceOpen == m_countsTold)
        return;
    m_countsTold = sinceOpen;
    if (m_events)
        m_events->lineErrorsCounted(m_openPort, sinceOpen);
}

void SerialLink::closePort()
{
    // A link closed by a loss is told closed too: the user has stopped the wait for it.
    const bool wasOpen = m_port || m_lost;
    m_lost = false;
    dropPort();
    if (wasOpen && m_events)
        m_events->portClosed(m_openPort);
}

void SerialLink::dropPort()
{
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
    m_lineDriver = {};
    m_counting = false;
}

bool SerialLink::reconnectIfBack()
{
    if (!m_lost || isOpen())
        return false;
    const auto now = m_clock();
    if (now < m_nextLook)
        return false;
    m_nextLook = now + kLookInterval;
    if (!m_device.empty() && !serialDeviceExists(m_device))
        return false;
    const int port = m_settings.port();
    OpenResult result = m_opener(port);
    if (!result.port)
        return false;
    m_port = std::move(result.port);
    m_port->setWakeHandle(m_wakeFd);
    if (!result.device.empty())
        m_device = result.device;
    m_openPort = port;
    m_lost = false;
    const PortStatus configured = setUpPort();
    if (m_events) {
        m_events->deviceBack(port, m_device);
        if (!configured.ok()) {
            m_events->openFailed(port, configured.text);
        } else {
            tellTurnaround();
            m_events->lineDriverSet(port, m_lineDriver);
        }
    }
    return true;
}

void SerialLink::purgePort()
{
    if (m_port)
        noteLoss(m_port->purge());
}

int SerialLink::inCount()
{
    if (!m_port)
        return 0;
    uint32_t count = 0;
    const PortStatus status = m_port->waiting(count);
    if (!status.ok()) {
        noteLoss(status);
        return 0;
    }
    m_held = count;
    return static_cast<int>(std::min<uint32_t>(count, INT_MAX));
}

bool SerialLink::send(const ShortString &text)
{
    if (!isOpen()) {
        m_lastSend = {};
        m_lastSend.requested = std::min(text.size(), kShortStringMax);
        m_lastSend.started = m_lastSend.echoReturned = SendOutcome::Clock::now();
        return false;
    }
    if (m_writing) {
        reportError("Already writing! -- operation aborted");
        return false;
    }
    FlagScope writing(m_writing);
    m_cancelled = false;
    bool result = false;
    const ShortString data = text.substr(0, kShortStringMax);
    m_lastSend = {};
    m_lastSend.requested = data.size();
    m_lastSend.started = m_lastSend.echoReturned = SendOutcome::Clock::now();
    if (m_events)
        m_events->sendStarted(data, currentOptions());
    LineErrorCounts countsBefore;
    const bool counting = countsSinceOpen(countsBefore);
    // Only one hand on RTS: while the driver's RS-485 mode switches it, the RTS steps are off.
    const bool rtsSteps = !kernelDrivesRts();

    if (wantsDebug())
        reportDebug("Write: " + hexDump(data));
    // A diagnostics callback or a lost device may close the port at any point, so every step
    // asks anew.
    if (m_settings.option(SendOption::SetDTR) && m_port)
        noteLoss(m_port->setDtr(true));
    if (m_settings.option(SendOption::SetRTS) && rtsSteps && m_port)
        noteLoss(m_port->setRts(true));

    RaisedPriority priority;
    bool refused = false;
    const bool purge = m_purgeBeforeSend;
    if (m_settings.option(SendOption::SetPrio)) {
        priority.save(*m_priority);
        if (purge)
            purgePort();
        refused = !priority.raise();
    } else if (purge) {
        purgePort();
    }

    std::size_t written = 0;
    PortStatus status;
    const bool paced = hasLine();
    const auto writeStart = SendOutcome::Clock::now();
    if (m_port)
        status
            = m_port->write(reinterpret_cast<const uint8_t *>(data.data()), data.size(), written);
    m_lastSend.written = written;
    m_lastSend.paced = paced;
    // Both queues were just purged, so the line starts on the first byte as the write begins
    // (without the purge, bytes of a Send before may still be ahead: a stream's sender times
    // its bytes at the far end). Without a line the bytes are across once the write returns.
    m_lastSend.transmitted = m_lastSend.transmittedReckoned = paced
        ? writeStart + static_cast<nanoseconds::rep>(written) * characterTime(m_lineBaud)
        : SendOutcome::Clock::now();
    noteLoss(status);
    noteCancel(status);
    if (written == data.size()) {
        result = true;
    } else {
        reportError(format2("Tried to write %d, could write %d:", data.size(), written));
        m_commStatus = {};
        if (m_port)
            m_port->clearErrors(m_commStatus);
        m_commErrors = static_cast<uint32_t>(status.systemCode);
    }

    if (m_settings.option(SendOption::WaitTXEmpty) && m_port) {
        const PortStatus drained = m_port->waitTxEmpty();
        if (drained.ok() && paced) {
            m_lastSend.transmitted = SendOutcome::Clock::now();
            m_lastSend.transmittedMeasured = true;
        }
        noteLoss(drained);
        noteCancel(drained);
    }
    // A cancelled Send still lowers its lines, but reads back no echo it would only misjudge.
    if (m_settings.option(SendOption::WaitSame) && !m_cancelled) {
        ShortString echo;
        checkEcho(data, echo);
    }
    if (m_settings.option(SendOption::ClearDTR) && m_port)
        noteLoss(m_port->setDtr(false));
    if (m_settings.option(SendOption::ClearRTS) && rtsSteps && m_port)
        noteLoss(m_port->setRts(false));
    // Whoever raised the priority restores it, whatever the option says by now.
    priority.restore();
    // Told once a link, after the transfer, so that telling does not delay it.
    if (refused && m_events && !std::exchange(m_priorityRefusalTold, true))
        m_events->priorityRefused(kPriorityRefused);
    m_lastSend.cancelled = m_cancelled;
    LineErrorCounts countsAfter;
    const bool counted = counting && countsSinceOpen(countsAfter);
    if (counted)
        m_lastSend.lineErrors = lineErrorsSince(countsBefore, countsAfter);
    if (m_events)
        m_events->sendFinished(data, m_lastSend);
    if (counted)
        tellLineErrors(countsAfter);
    return result;
}

void SerialLink::receiveWaiting(ShortString &result)
{
    result.clear();
    if (m_inUse) {
        if (m_showErrors)
            reportError("Port is in use -- operation aborted");
        return;
    }
    if (!isOpen())
        return;
    FlagScope inUse(m_inUse);

    uint8_t buffer[kShortStringMax];
    std::size_t got = 0;
    const auto at = SendOutcome::Clock::now();
    const PortStatus status = m_port->readWaiting(buffer, kShortStringMax, got);
    m_lastRead = SendOutcome::Clock::now();
    result.assign(reinterpret_cast<const char *>(buffer), std::min(got, kShortStringMax));
    noteLoss(status);
    noteCancel(status);
    // A read that took less than it could took all there was: the chunk was held whole.
    // One that filled up asks what is left, which came before the read too.
    std::size_t held = result.size();
    m_held = 0;
    if (result.size() == kShortStringMax && isOpen()) {
        inCount();
        held += m_held;
    }
    // A wake that found nothing is no read to report.
    if (!result.empty())
        deliverRead(result, ReceiveStamp { at, held, hasLine() });
}

void SerialLink::deliverRead(const ShortString &result, const ReceiveStamp &stamp)
{
    if (wantsDebug())
        reportDebug("Read : " + hexDump(result));
    if (m_events && !m_writing && !result.empty())
        m_events->received(result, stamp);
    // Errors come with received bytes; a Send counts its own at its end.
    LineErrorCounts counts;
    if (!m_writing && !result.empty() && countsSinceOpen(counts))
        tellLineErrors(counts);
}

void SerialLink::receive(int count, ShortString &result)
{
    result.clear();
    if (m_inUse) {
        if (m_showErrors)
            reportError("Port is in use -- operation aborted");
        return;
    }
    if (!isOpen())
        return;
    FlagScope inUse(m_inUse);

    const auto wanted = static_cast<std::size_t>(std::clamp(count, 0, int(kShortStringMax)));
    uint8_t buffer[kShortStringMax];
    std::size_t got = 0;
    const ReceiveStamp stamp { SendOutcome::Clock::now(), m_held, hasLine() };
    const PortStatus status = m_port->read(buffer, wanted, got);
    m_lastRead = SendOutcome::Clock::now();
    result.assign(reinterpret_cast<const char *>(buffer), std::min(got, wanted));
    m_held -= std::min(m_held, result.size());
    noteLoss(status);
    // A read the link was asked to end is no short read of the line's.
    const bool cancelled = noteCancel(status);

    if (result.size() < wanted && m_showErrors && !cancelled)
        reportError(format2("Wait %d got %d:", wanted, result.size()) + hexDump(result));
    deliverRead(result, stamp);
}

void SerialLink::checkEcho(const ShortString &sent, ShortString &echo)
{
    const std::size_t n = sent.size();
    receive(static_cast<int>(n), echo);
    if (m_cancelled && m_writing) {
        // Stopped while the echo came back: as far as it got, unjudged.
        m_lastSend.echo = echo;
        m_lastSend.echoReturned = m_lastRead;
        return;
    }
    std::size_t stray = 0;
    bool ok = echo == sent;

    // The echo may trail a few stray bytes (line noise as the driver turns around): drop up
    // to n div 2 of them when what follows starts the sent bytes, and fetch the rest.
    ShortString work = echo;
    for (std::size_t k = 1; !ok && k <= n / 2; ++k) {
        if (!work.empty())
            work.erase(0, 1);
        if (!work.empty() && sent.starts_with(work)) {
            ShortString more;
            receive(static_cast<int>(k), more);
            echo = work + more;
            stray = k;
            ok = echo == sent;
            break;
        }
    }
    if (!ok && m_showErrors)
        reportError("Send waiting: " + hexDump(sent) + " got: " + hexDump(echo));

    if (m_writing) {
        m_lastSend.echoChecked = true;
        m_lastSend.echo = echo;
        m_lastSend.strayBytes = stray;
        m_lastSend.echoReturned = m_lastRead;
    }
    if (m_events)
        m_events->echoChecked(EchoVerdict { ok, sent, echo, stray });
}

SendOptions SerialLink::currentOptions() const
{
    SendOptions options;
    for (int i = 0; i < kSendOptionCount; ++i)
        options.set(SendOption(i), m_settings.option(SendOption(i)));
    return options;
}

bool SerialLink::noteCancel(const PortStatus &status)
{
    if (status.error != PortError::Cancelled)
        return false;
    if (m_writing)
        m_cancelled = true;
    return true;
}

bool SerialLink::noteLoss(const PortStatus &status)
{
    if (status.error != PortError::DeviceLost || !m_port)
        return false;
    if (m_writing)
        m_lastSend.deviceLost = true;
    dropPort();
    m_lost = true;
    m_nextLook = m_clock() + kLookInterval;
    if (m_events)
        m_events->deviceLost(m_openPort, m_device, status.text);
    return true;
}

void SerialLink::reportError(const std::string &text)
{
    report(ErrorLog::CommunicationError, text);
}

bool SerialLink::wantsDebug() const
{
    // A dump per transfer costs more than the transfer on a busy line; it is made only when
    // someone reads it.
    return m_errorLog && m_errorLog->accepts(ErrorLog::CommunicationDebug);
}

void SerialLink::reportDebug(const std::string &text)
{
    report(ErrorLog::CommunicationDebug, text);
}

void SerialLink::report(int kind, const std::string &text)
{
    if (!m_errorLog || !m_errorLog->accepts(kind))
        return;
    m_errorLog->add(kind, "Com485-" + std::to_string(m_settings.port()) + ":" + text);
}

} // namespace porvik
