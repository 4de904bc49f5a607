// The idle link thread's watch for received bytes on a Windows port: an overlapped
// WaitCommEvent(EV_RXCHAR) while none wait, whose event the thread's wait for several handles
// takes beside its wake event. A driver that ends the wait at once without an event (Wine's on
// a pty) is asked every 10 ms instead, so the thread never spins. Internal to the Windows
// backend.
#pragma once

#include "platform/comm_errors_win32.h"
#include "platform/wait_handles_win32.h"
#include "platform/win32_calls.h"

namespace porvik {

class ReceiveWatch final : public WaitSource
{
public:
    // Line errors its looks find go to errors, which must outlive the watch.
    ReceiveWatch(Win32Calls &calls, HANDLE port, CommErrors &errors);
    ~ReceiveWatch() override;
    ReceiveWatch(const ReceiveWatch &) = delete;
    ReceiveWatch &operator=(const ReceiveWatch &) = delete;

    HANDLE prepare() override;
    std::optional<std::chrono::milliseconds> pollAgain() const override;
    Readiness finish() override;

    // The driver ended a wait without an event: the watch asks every 10 ms from then on.
    bool polling() const { return m_polling; }

private:
    bool look();
    HANDLE lost();
    void stop();

    Win32Calls &m_calls;
    HANDLE m_port;
    CommErrors &m_errors;
    HANDLE m_done;
    OVERLAPPED m_ov {};
    DWORD m_mask = 0;
    bool m_pending = false;
    bool m_polling = false;
    Readiness m_state;
};

} // namespace porvik
