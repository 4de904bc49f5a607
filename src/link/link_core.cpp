#include "link/link_core.h"

#include "link/device_names.h"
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

// Puts the thread's priority back once, at the end of Send or when Send unwinds.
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
    void raise()
    {
        if (m_control)
            m_control->raise();
    }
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

LinkCore::LinkCore(const LinkSettings &settings, PortOpener opener,
                   ThreadPriority *priority)
    : m_settings(settings)
    , m_opener(opener ? std::move(opener) : PortOpener(openComPort))
    , m_priority(priority ? priority : &systemThreadPriority())
{
}

LinkCore::~LinkCore()
{
    ClosePort();
}

bool LinkCore::OpenPort()
{
    if (Opened())
        ClosePort();

    int port = 0;
    for (;;) {
        port = m_settings.Port();
        OpenResult result = m_opener(port);
        if (result.port) {
            m_port = std::move(result.port);
            break;
        }
        bool again = false;
        if (ShowErrors) {
            const std::string text
                = "Error opening COM" + std::to_string(port) + ": " + result.status.text;
            again = dialogs().warningAbortRetry(text) != BoxAnswer::Abort;
        }
        ReportError("Can not open port " + std::to_string(port));
        if (!again)
            return false;
    }

    // The user must know about a refused line setting even with ShowErrors off; Retry
    // cannot help here, so the answer is not looked at. The port stays open as it was.
    const PortStatus configured = m_port->configure(m_settings.Baud());
    if (!configured.ok()) {
        dialogs().warningAbortRetry("Error setting COM" + std::to_string(port) + ": "
                                            + configured.text);
        return false;
    }

    FCommStatus = {};
    m_port->clearErrors(FCommStatus);
    FCommErrors = FCommStatus.errors;
    m_port->setTimeouts(kLinkTimeouts);
    return true;
}

void LinkCore::ClosePort()
{
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
}

void LinkCore::PurgePort()
{
    if (m_port)
        m_port->purge();
}

int LinkCore::InCount()
{
    if (!m_port)
        return 0;
    PortErrorState state;
    if (!m_port->clearErrors(state).ok())
        return 0;
    return static_cast<int>(std::min<uint32_t>(state.inQueue, INT_MAX));
}

bool LinkCore::Send(const ShortString &text)
{
    if (!Opened())
        return false;
    if (m_writing) {
        ReportError("Already writing! -- operation aborted");
        return false;
    }
    FlagScope writing(m_writing);
    bool result = false;
    const ShortString data = text.substr(0, kShortStringMax);

    ReportDebug("Write: " + StrToHexDump(data));
    // A diagnostics callback may close the port at any point, so every step asks anew.
    if (m_settings.Option(SendOption::SetDTR) && m_port)
        m_port->setDtr(true);
    if (m_settings.Option(SendOption::SetRTS) && m_port)
        m_port->setRts(true);

    RaisedPriority priority;
    if (m_settings.Option(SendOption::SetPrio)) {
        priority.save(*m_priority);
        PurgePort();
        priority.raise();
    } else {
        PurgePort();
    }

    std::size_t written = 0;
    PortStatus status;
    if (m_port)
        status = m_port->write(reinterpret_cast<const uint8_t *>(data.data()), data.size(), written);
    if (written == data.size()) {
        result = true;
    } else {
        ReportError(format2("Tried to write %d, could write %d:", data.size(), written));
        FCommStatus = {};
        if (m_port)
            m_port->clearErrors(FCommStatus);
        FCommErrors = static_cast<uint32_t>(status.systemCode);
    }

    if (m_settings.Option(SendOption::WaitTXEmpty) && m_port)
        m_port->waitTxEmpty();
    if (m_settings.Option(SendOption::WaitSame)) {
        ShortString echo;
        CheckEcho(data, echo);
    }
    if (m_settings.Option(SendOption::ClearDTR) && m_port)
        m_port->setDtr(false);
    if (m_settings.Option(SendOption::ClearRTS) && m_port)
        m_port->setRts(false);
    // Whoever raised the priority restores it, whatever the option says by now.
    priority.restore();
    return result;
}

void LinkCore::Receive(int count, ShortString &result)
{
    result.clear();
    if (m_inUse) {
        if (ShowErrors)
            ReportError("Port is in use -- operation aborted");
        return;
    }
    if (!Opened())
        return;
    FlagScope inUse(m_inUse);

    const auto wanted = static_cast<std::size_t>(std::clamp(count, 0, int(kShortStringMax)));
    uint8_t buffer[kShortStringMax];
    std::size_t got = 0;
    m_port->read(buffer, wanted, got);
    result.assign(reinterpret_cast<const char *>(buffer), std::min(got, wanted));

    if (result.size() < wanted && ShowErrors)
        ReportError(format2("Wait %d got %d:", wanted, result.size()) + StrToHexDump(result));
    ReportDebug("Read : " + StrToHexDump(result));
}

void LinkCore::CheckEcho(const ShortString &sent, ShortString &echo)
{
    const std::size_t n = sent.size();
    Receive(static_cast<int>(n), echo);
    if (echo == sent)
        return;

    // The echo may trail a few stray bytes (line noise as the driver turns around): drop up
    // to n div 2 of them when what follows starts the sent bytes, and fetch the rest.
    ShortString work = echo;
    for (std::size_t k = 1; k <= n / 2; ++k) {
        if (!work.empty())
            work.erase(0, 1);
        if (!work.empty() && sent.starts_with(work)) {
            ShortString more;
            Receive(static_cast<int>(k), more);
            echo = work + more;
            if (echo == sent)
                return;
            break;
        }
    }
    if (ShowErrors)
        ReportError("Send waiting: " + StrToHexDump(sent) + " got: " + StrToHexDump(echo));
}

void LinkCore::ReportError(const std::string &text)
{
    report(ErrorLog::CommunicationError, text);
}

void LinkCore::ReportDebug(const std::string &text)
{
    report(ErrorLog::CommunicationDebug, text);
}

void LinkCore::report(int kind, const std::string &text)
{
    if (!FErrorLog || !FErrorLog->Accepts(kind))
        return;
    FErrorLog->Add(kind, "Com485-" + std::to_string(m_settings.Port()) + ":" + text);
}

} // namespace porvik
