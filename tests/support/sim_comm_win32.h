// A simulated Win32 comm port behind Win32Calls, on a virtual clock: the line at its baud rate,
// DTR and RTS with the time of each change, EV_TXEMPTY raised as each kind of driver raises it,
// a port another program holds, and an unplug at a chosen time.
//
// When EV_TXEMPTY comes, for n bytes written at t0 whose last stop bit leaves at tEnd:
// - serial.sys on a 16550: when the FIFO is empty, that is when the last byte moves into the
//   shift register, one character before tEnd;
// - usbser: when its bulk transfer completes, about 1 ms after t0, whatever the line still holds;
// - an FTDI-like driver: when its buffer has gone to the chip, about 2 ms after t0 (the chip's
//   own FIFO still sending);
// - NoEvent: the wait ends at once without the event, as Wine's does on a pty.
//
// The receive watch's WaitCommEvent(EV_RXCHAR): every driver kind but NoEvent keeps it pending
// until bytes arrive (arrive(), from any thread), a mask change or an unplug ends it, and then
// sets the caller's event, as the real drivers do; NoEvent ends it at once with no event, so
// the watch polls. The driver kinds name their drivers as SetupAPI would.
#pragma once

#include "platform/win32_calls.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace porvik::test {

enum class SimDriver { InboxSerial, UsbSer, Ftdi, NoEvent };

struct LineChange
{
    std::string line; // "DTR" or "RTS"
    bool on = false;
    Win32Calls::Clock::time_point at;
};

class SimComm final : public Win32Calls
{
public:
    explicit SimComm(SimDriver driver);

    // What the test sets up.
    bool present = true;
    bool held = false; // another program has it open
    bool commDevice = true; // false: a plain file, GetCommState fails
    bool modemLines = true; // false: EscapeCommFunction fails with ERROR_NOT_SUPPORTED
    bool maskRefused = false; // SetCommMask fails, as on a driver without events
    bool abortTransfers = false; // the driver aborts every read and write
    DWORD lineErrors = 0; // CE_* flags the next ClearCommError reports, and clears
    std::optional<Clock::time_point> unplugAt;
    // Guarded by lock() while another thread uses the port.
    std::deque<unsigned char> incoming;

    // From any thread: bytes reach the receive queue; a pending receive wait ends with
    // EV_RXCHAR.
    void arrive(const std::string &bytes);
    // From any thread: the adapter goes now; a pending receive wait ends with an error.
    void unplugNow();
    std::mutex &lock() { return m_lock; }

    // What the port did.
    std::wstring openedPath;
    DCB dcb {};
    COMMTIMEOUTS timeouts {};
    std::string written; // guarded by lock() too
    std::vector<LineChange> lines;
    Clock::time_point lastStopBit {}; // when the last written byte's stop bit leaves the wire
    int receiveWaitsStarted = 0; // WaitCommEvent calls of the receive watch
    int receiveWaitsCancelled = 0;
    std::wstring dosDeviceAsked;
    Clock::time_point start() const { return m_start; }

    HANDLE createFile(const std::wstring &path) override;
    BOOL closeHandle(HANDLE port) override;
    BOOL getCommState(HANDLE port, DCB &state) override;
    BOOL setCommState(HANDLE port, DCB &state) override;
    BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS &t) override;
    BOOL clearCommError(HANDLE port, DWORD &errors, COMSTAT &status) override;
    BOOL purgeComm(HANDLE port, DWORD flags) override;
    BOOL escapeCommFunction(HANDLE port, DWORD function) override;
    BOOL setCommMask(HANDLE port, DWORD mask) override;
    BOOL readFile(HANDLE port, void *buffer, DWORD count, DWORD &got, HANDLE wake,
                  bool &woken) override;
    BOOL writeFile(HANDLE port, const void *data, DWORD count, DWORD &done, HANDLE wake,
                   bool &woken) override;
    BOOL waitCommEvent(HANDLE port, DWORD &mask, HANDLE wake, bool &woken,
                       Clock::time_point deadline) override;
    BOOL startWaitCommEvent(HANDLE port, DWORD &mask, OVERLAPPED &ov) override;
    BOOL finishOverlapped(HANDLE port, OVERLAPPED &ov, bool cancel) override;
    bool dosDeviceExists(const std::wstring &name) override;
    std::string commDriver(const std::wstring &name) override;
    DWORD lastError() override { return m_error; }
    Clock::time_point now() override { return m_now; }
    bool sleepUntil(Clock::time_point when, HANDLE wake) override;

private:
    bool fail(DWORD error);
    bool unplugged() const { return unplugAt && m_now >= *unplugAt; }
    Clock::duration charTime() const;

    SimDriver m_driver;
    Clock::time_point m_start;
    Clock::time_point m_now;
    DWORD m_error = 0;
    bool m_open = false;
    DWORD m_mask = 0;
    std::optional<Clock::time_point> m_txEmptyAt; // the event's time, once armed and due

    // The receive watch's wait, under m_lock.
    void endReceiveWait(DWORD mask, DWORD error);
    enum class Wait { None, Pending, Done };
    std::mutex m_lock;
    Wait m_wait = Wait::None;
    DWORD *m_waitMask = nullptr;
    HANDLE m_waitEvent = nullptr;
    DWORD m_waitError = 0;
};

} // namespace porvik::test
