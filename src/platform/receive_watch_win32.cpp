/*
 * Watches a Windows port for received bytes. prepare first looks for queued bytes; only if none
 * wait does it start an overlapped WaitCommEvent and hand out m_done for the caller's wait. finish
 * stops any pending wait and looks again. look reads ClearCommError, passing its flags to
 * CommErrors and marking a hang-up when the call fails. A wait that ends at once with mask 0 turns
 * on polling for good.
 */
#include "platform/receive_watch_win32.h"

#include <stdexcept>

namespace porvik {

ReceiveWatch::ReceiveWatch(Win32Calls &calls, HANDLE port, CommErrors &errors)
    : m_calls(calls)
    , m_port(port)
    , m_errors(errors)
    , m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (!m_done)
        throw std::runtime_error("CreateEvent failed");
    m_ov.hEvent = m_done;
}

ReceiveWatch::~ReceiveWatch()
{
    stop();
    ::CloseHandle(m_done);
}

HANDLE ReceiveWatch::prepare()
{
    m_state = {};
    // Nothing is armed when bytes already wait, the device is lost, or the watch is polling.
    if (look() || m_state.hangUp || m_polling)
        return nullptr;
    ::ResetEvent(m_done);
    if (!m_calls.setCommMask(m_port, EV_RXCHAR | EV_ERR | EV_BREAK))
        return lost();
    m_mask = 0;
    if (m_calls.startWaitCommEvent(m_port, m_mask, m_ov)) {
        // An immediate end with no event bit set: from now on pollAgain asks every 10 ms.
        if (m_mask == 0)
            m_polling = true;
        look();
        return nullptr;
    }
    if (m_calls.lastError() != ERROR_IO_PENDING)
        return lost();
    m_pending = true;
    return m_done;
}

std::optional<std::chrono::milliseconds> ReceiveWatch::pollAgain() const
{
    if (m_polling && !m_state.readable && !m_state.hangUp)
        return std::chrono::milliseconds(10);
    return std::nullopt;
}

Readiness ReceiveWatch::finish()
{
    stop();
    // After a hang-up the port is not asked again.
    if (!m_state.hangUp)
        look();
    return m_state;
}

// The driver's error flags go to the port's record, not away: the link reports them.
bool ReceiveWatch::look()
{
    DWORD errors = 0;
    COMSTAT status {};
    if (!m_calls.clearCommError(m_port, errors, status)) {
        m_state.hangUp = true;
        return false;
    }
    m_errors.note(errors);
    m_state.readable = status.cbInQue > 0;
    return m_state.readable;
}

HANDLE ReceiveWatch::lost()
{
    m_state.hangUp = true;
    return nullptr;
}

void ReceiveWatch::stop()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_calls.finishOverlapped(m_port, m_ov, true);
    m_calls.setCommMask(m_port, 0);
}

} // namespace porvik
