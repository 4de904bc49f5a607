// The Win32 communications calls the Windows serial port makes, behind one small interface, so
// that tests run the real backend against a simulated comm layer (modem lines, the
// transmitter-empty event as each kind of driver raises it, a held port, an unplug) on a
// virtual clock. Internal to the Windows backend.
//
// Each call behaves as the Win32 function of the same name on a port opened for overlapped
// I/O, with the overlapped wait folded in (except the receive watch's, which the link thread's
// wait for several handles runs): FALSE means failure with lastError() telling why.
#pragma once

#include <chrono>
#include <string>

#include <windows.h>

namespace porvik {

class Win32Calls
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Win32Calls() = default;

    // CreateFileW(path, GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
    // FILE_FLAG_OVERLAPPED): exclusive, and every wait can be cancelled.
    virtual HANDLE createFile(const std::wstring &path) = 0;
    virtual BOOL closeHandle(HANDLE port) = 0;
    virtual BOOL getCommState(HANDLE port, DCB &dcb) = 0;
    virtual BOOL setCommState(HANDLE port, DCB &dcb) = 0;
    virtual BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS &timeouts) = 0;
    virtual BOOL clearCommError(HANDLE port, DWORD &errors, COMSTAT &status) = 0;
    virtual BOOL purgeComm(HANDLE port, DWORD flags) = 0;
    virtual BOOL escapeCommFunction(HANDLE port, DWORD function) = 0;
    virtual BOOL setCommMask(HANDLE port, DWORD mask) = 0;
    // ReadFile and WriteFile, waited for until the driver ends them by its time-outs. A wake
    // event (when not null) that is set cancels the transfer: FALSE, woken set, the count
    // still telling what went or came.
    virtual BOOL readFile(HANDLE port, void *buffer, DWORD count, DWORD &got, HANDLE wake,
                          bool &woken)
        = 0;
    virtual BOOL writeFile(HANDLE port, const void *data, DWORD count, DWORD &written,
                           HANDLE wake, bool &woken)
        = 0;
    // WaitCommEvent, given up at the deadline (FALSE, ERROR_TIMEOUT) or when the wake event is
    // set (FALSE, woken).
    virtual BOOL waitCommEvent(HANDLE port, DWORD &mask, HANDLE wake, bool &woken,
                               Clock::time_point deadline)
        = 0;
    virtual DWORD lastError() = 0;

    // The receive watch's WaitCommEvent, on an OVERLAPPED whose event the caller owns: TRUE
    // when it ended at once (mask filled in), FALSE with ERROR_IO_PENDING while it runs (mask
    // is filled in when it ends, so it must outlive the wait).
    virtual BOOL startWaitCommEvent(HANDLE port, DWORD &mask, OVERLAPPED &ov) = 0;
    // Ends an operation started so: cancelled first when cancel is set and it still runs,
    // then waited for. FALSE with lastError() when it failed or was cancelled.
    virtual BOOL finishOverlapped(HANDLE port, OVERLAPPED &ov, bool cancel) = 0;

    // QueryDosDevice: the system knows the name ("COM5"), without opening anything.
    virtual bool dosDeviceExists(const std::wstring &name) = 0;
    // The driver behind a COM name: its service from SetupAPI ("Serial", "usbser",
    // "FTSER2K", "silabser"), else its kernel device from HARDWARE\DEVICEMAP\SERIALCOMM
    // ("\Device\VCP0"); empty when the system tells neither.
    virtual std::string commDriver(const std::wstring &name) = 0;

    virtual Clock::time_point now() = 0;
    // Sleeps until then, or until the wake event (when not null) is set: true when woken.
    virtual bool sleepUntil(Clock::time_point when, HANDLE wake) = 0;
};

// The operating system's calls.
Win32Calls &systemWin32Calls();
// Those the port uses: the system's unless a test put others in (win32_calls_seam.h).
Win32Calls &win32Calls();

} // namespace porvik
