/*
 * Implements a simulated Win32 comm port on a virtual clock that moves forward only when a call is
 * modelled as taking time: a short read, a write or wait cut off by an unplug, a wait for
 * EV_TXEMPTY, or sleepUntil. writeFile works out when the last stop bit leaves the wire from the
 * baud rate and the driver kind, and arms the moment EV_TXEMPTY fires, which waitCommEvent later
 * takes. The receive wait, begun by startWaitCommEvent and closed by finishOverlapped, is shared
 * with other threads under m_lock and ended through endReceiveWait by arrive, unplugNow or a mask
 * change. Each failure stores its code for lastError.
 */
#include "support/sim_comm_win32.h"

#include <algorithm>
#include <utility>

namespace porvik::test {

namespace {
HANDLE const kPort = reinterpret_cast<HANDLE>(std::intptr_t(0x5150));
}

// The clock starts an hour after the epoch, so lastStopBit's default, the epoch itself, already
// lies in the past before the first write.
SimComm::SimComm(SimDriver driver)
    : m_driver(driver)
    , m_start(Clock::time_point(std::chrono::hours(1)))
    , m_now(m_start)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7; // a driver's leftovers, which the port must replace
    dcb.Parity = EVENPARITY;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = TRUE;
}

bool SimComm::fail(DWORD error)
{
    m_error = error;
    return false;
}

SimComm::Clock::duration SimComm::charTime() const
{
    // A character takes ten bit times: at 9600 baud that is 10'000'000 / 9600 = 1041 µs. The max
    // keeps a zero rate from dividing by zero.
    return std::chrono::microseconds(10'000'000 / std::max<DWORD>(dcb.BaudRate, 1));
}

HANDLE SimComm::createFile(const std::wstring &path)
{
    openedPath = path;
    // An absent or unplugged port reports not found ahead of a held one's access denied. The comma
    // expression sets the error and still returns INVALID_HANDLE_VALUE.
    if (!present || unplugged())
        return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    if (held)
        return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    m_open = true;
    return kPort;
}

BOOL SimComm::closeHandle(HANDLE)
{
    m_open = false;
    return TRUE;
}

BOOL SimComm::getCommState(HANDLE, DCB &state)
{
    // With commDevice false this is the first call to fail, as for a plain file, and it fails
    // ahead of the unplug check.
    if (!commDevice)
        return fail(ERROR_INVALID_FUNCTION);
    if (unplugged())
        return fail(ERROR_BAD_COMMAND);
    state = dcb;
    return TRUE;
}

BOOL SimComm::setCommState(HANDLE, DCB &state)
{
    if (unplugged())
        return fail(ERROR_BAD_COMMAND);
    // The rate is checked before anything is stored, so a refused rate leaves dcb unchanged. A
    // disabled DTR or RTS records a low level even if that line was already low.
    if (state.BaudRate == 0 || state.BaudRate > 3'000'000)
        return fail(ERROR_INVALID_PARAMETER);
    dcb = state;
    // A disabled line goes low with the state, as serial.sys does.
    if (state.fDtrControl == DTR_CONTROL_DISABLE)
        lines.push_back({ "DTR", false, m_now });
    if (state.fRtsControl == RTS_CONTROL_DISABLE)
        lines.push_back({ "RTS", false, m_now });
    return TRUE;
}

BOOL SimComm::setCommTimeouts(HANDLE, COMMTIMEOUTS &t)
{
    timeouts = t;
    return TRUE;
}

BOOL SimComm::clearCommError(HANDLE, DWORD &errors, COMSTAT &status)
{
    std::lock_guard guard(m_lock);
    errors = 0;
    status = {};
    if (unplugged())
        return fail(ERROR_BAD_COMMAND);
    errors = std::exchange(lineErrors, 0);
    status.cbInQue = DWORD(incoming.size());
    // The output queue is the count of characters still to leave. With lastStopBit 2.5 character
    // times ahead, 2.5 truncates to 2, and adding one gives 3. Line errors are handed out once and
    // reset.
    if (m_now < lastStopBit)
        status.cbOutQue = DWORD((lastStopBit - m_now) / charTime()) + 1;
    return TRUE;
}

BOOL SimComm::purgeComm(HANDLE, DWORD flags)
{
    std::lock_guard guard(m_lock);
    // Only the receive queue is cleared. Written bytes have their times fixed in lastStopBit and
    // keep draining.
    if (flags & PURGE_RXCLEAR)
        incoming.clear();
    return TRUE;
}

BOOL SimComm::escapeCommFunction(HANDLE, DWORD function)
{
    // A port without modem lines fails even before the unplug check. Each accepted change is
    // logged with the current virtual time.
    if (!modemLines)
        return fail(ERROR_NOT_SUPPORTED);
    if (unplugged())
        return fail(ERROR_BAD_COMMAND);
    switch (function) {
    case SETDTR:
    case CLRDTR:
        lines.push_back({ "DTR", function == SETDTR, m_now });
        return TRUE;
    case SETRTS:
    case CLRRTS:
        lines.push_back({ "RTS", function == SETRTS, m_now });
        return TRUE;
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL SimComm::setCommMask(HANDLE, DWORD mask)
{
    std::lock_guard guard(m_lock);
    if (maskRefused)
        return fail(ERROR_INVALID_PARAMETER);
    // A pending wait ends with no event when the mask changes.
    if (m_wait == Wait::Pending)
        endReceiveWait(0, 0);
    m_mask = mask;
    // A mask change drops any armed EV_TXEMPTY, so a later wait sees only events from writes made
    // after it.
    m_txEmptyAt.reset();
    return TRUE;
}

BOOL SimComm::readFile(HANDLE, void *buffer, DWORD count, DWORD &got, HANDLE, bool &woken)
{
    std::lock_guard guard(m_lock);
    woken = false;
    got = 0;
    if (unplugged())
        return fail(ERROR_GEN_FAILURE);
    if (abortTransfers)
        return fail(ERROR_OPERATION_ABORTED);
    auto *bytes = static_cast<unsigned char *>(buffer);
    // Takes queued bytes up to count. A short read then costs multiplier × count + constant ms of
    // virtual time: with 20, 500 and count 5, that is 600 ms. With ReadIntervalTimeout at MAXDWORD
    // no time passes.
    while (got < count && !incoming.empty()) {
        bytes[got++] = incoming.front();
        incoming.pop_front();
    }
    // A short read lasts its total time-out.
    if (got < count && timeouts.ReadIntervalTimeout != MAXDWORD)
        m_now += std::chrono::milliseconds(timeouts.ReadTotalTimeoutMultiplier * count
                                           + timeouts.ReadTotalTimeoutConstant);
    return TRUE;
}

BOOL SimComm::writeFile(HANDLE, const void *data, DWORD count, DWORD &done, HANDLE, bool &woken)
{
    std::lock_guard guard(m_lock);
    woken = false;
    done = 0;
    if (unplugged())
        return fail(ERROR_GEN_FAILURE);
    if (abortTransfers)
        return fail(ERROR_OPERATION_ABORTED);
    // A write queues behind whatever is still on the line, because begin is the later of now and
    // the previous last stop bit. Drivers other than the inbox one add 500 µs before the first
    // bit.
    const Clock::time_point begin = std::max(m_now, lastStopBit);
    const Clock::duration latency = m_driver == SimDriver::InboxSerial
        ? Clock::duration::zero()
        : std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(500));
    const Clock::time_point wireStart = begin + latency;
    const auto *bytes = static_cast<const unsigned char *>(data);
    DWORD n = count;
    // Pulled out mid-transfer: what left before that went, the rest is lost.
    if (unplugAt && *unplugAt < wireStart + count * charTime())
        n = *unplugAt <= wireStart ? 0 : DWORD((*unplugAt - wireStart) / charTime());
    // Suppose at 9600 baud an unplug falls 3000 µs after wireStart. Then n is 3000 / 1041 = 2,
    // only those two bytes are recorded and done, the clock jumps to the unplug time, and the call
    // fails with ERROR_GEN_FAILURE, never arming EV_TXEMPTY.
    written.append(reinterpret_cast<const char *>(bytes), n);
    done = n;
    lastStopBit = wireStart + n * charTime();
    if (n < count) {
        m_now = *unplugAt;
        return fail(ERROR_GEN_FAILURE);
    }
    // The event is armed only if the mask holds EV_TXEMPTY at write time, and each write replaces
    // the time armed by the one before.
    if (m_mask & EV_TXEMPTY) {
        switch (m_driver) {
        case SimDriver::InboxSerial:
            m_txEmptyAt = lastStopBit - charTime();
            break;
        case SimDriver::UsbSer:
            m_txEmptyAt = begin + std::chrono::milliseconds(1);
            break;
        case SimDriver::Ftdi:
            m_txEmptyAt = begin + std::chrono::milliseconds(2);
            break;
        case SimDriver::NoEvent:
            break;
        }
    }
    return TRUE;
}

BOOL SimComm::waitCommEvent(HANDLE, DWORD &mask, HANDLE, bool &woken, Clock::time_point deadline)
{
    woken = false;
    mask = 0;
    if (unplugged())
        return fail(ERROR_GEN_FAILURE);
    // NoEvent returns success at once with an empty mask and no time passing.
    if (m_driver == SimDriver::NoEvent)
        return TRUE;
    // With no event armed the wait lasts to the deadline and times out. An unplug before the event
    // ends it at the unplug time, and an event after the deadline also times out. Otherwise the
    // clock moves to the event and the event is used up, so a second wait with no new write times
    // out.
    if (!(m_mask & EV_TXEMPTY) || !m_txEmptyAt) {
        m_now = std::max(m_now, deadline);
        return fail(ERROR_TIMEOUT);
    }
    if (unplugAt && *unplugAt < *m_txEmptyAt) {
        m_now = *unplugAt;
        return fail(ERROR_GEN_FAILURE);
    }
    if (*m_txEmptyAt > deadline) {
        m_now = std::max(m_now, deadline);
        return fail(ERROR_TIMEOUT);
    }
    m_now = std::max(m_now, *m_txEmptyAt);
    m_txEmptyAt.reset();
    mask = EV_TXEMPTY;
    return TRUE;
}

BOOL SimComm::startWaitCommEvent(HANDLE, DWORD &mask, OVERLAPPED &ov)
{
    std::lock_guard guard(m_lock);
    // The count grows before any check, so refused waits and NoEvent waits count as started too.
    ++receiveWaitsStarted;
    mask = 0;
    if (m_driver == SimDriver::NoEvent)
        return TRUE;
    if (unplugged())
        return fail(ERROR_BAD_COMMAND);
    if (m_wait == Wait::Pending)
        return fail(ERROR_INVALID_PARAMETER); // one wait at a time
    // If bytes are already waiting, the wait completes at once with EV_RXCHAR and never becomes
    // pending. Otherwise the caller's mask and event are saved and later written by
    // endReceiveWait, so they must outlive the pending wait.
    if ((m_mask & EV_RXCHAR) && !incoming.empty()) {
        mask = EV_RXCHAR;
        return TRUE;
    }
    m_wait = Wait::Pending;
    m_waitMask = &mask;
    m_waitEvent = ov.hEvent;
    return fail(ERROR_IO_PENDING);
}

BOOL SimComm::finishOverlapped(HANDLE, OVERLAPPED &, bool cancel)
{
    std::lock_guard guard(m_lock);
    // Without cancel, a still-pending wait reports ERROR_IO_INCOMPLETE and stays pending; with
    // cancel it ends with ERROR_OPERATION_ABORTED. A finished wait hands back its stored error
    // once, because m_waitError is reset here.
    if (m_wait == Wait::Pending) {
        if (!cancel)
            return fail(ERROR_IO_INCOMPLETE); // a test that never wakes it would hang here
        ++receiveWaitsCancelled;
        endReceiveWait(0, ERROR_OPERATION_ABORTED);
    }
    m_wait = Wait::None;
    const DWORD error = std::exchange(m_waitError, 0);
    return error ? fail(error) : TRUE;
}

// Runs with m_lock held. It stores the result through the mask pointer saved by startWaitCommEvent
// and signals that call's event, so the thread waiting on it wakes.
void SimComm::endReceiveWait(DWORD mask, DWORD error)
{
    *m_waitMask = mask;
    m_waitError = error;
    m_wait = Wait::Done;
    ::SetEvent(m_waitEvent);
}

void SimComm::arrive(const std::string &bytes)
{
    std::lock_guard guard(m_lock);
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    // Bytes always join the queue, but they end a pending wait only while EV_RXCHAR is in the
    // mask.
    if (m_wait == Wait::Pending && (m_mask & EV_RXCHAR))
        endReceiveWait(EV_RXCHAR, 0);
}

void SimComm::unplugNow()
{
    std::lock_guard guard(m_lock);
    // The unplug is set at the current virtual time, so unplugged() holds at once and later calls
    // fail.
    unplugAt = m_now;
    if (m_wait == Wait::Pending)
        endReceiveWait(0, ERROR_BAD_COMMAND);
}

bool SimComm::dosDeviceExists(const std::wstring &name)
{
    dosDeviceAsked = name;
    // The name asked for is kept for the test, and the device exists only while present and not
    // unplugged.
    return present && !unplugged();
}

std::string SimComm::commDriver(const std::wstring &)
{
    // NoEvent has no driver name and gets an empty string.
    switch (m_driver) {
    case SimDriver::InboxSerial:
        return "Serial";
    case SimDriver::UsbSer:
        return "usbser";
    case SimDriver::Ftdi:
        return "FTSER2K";
    case SimDriver::NoEvent:
        break;
    }
    return {};
}

bool SimComm::sleepUntil(Clock::time_point when, HANDLE)
{
    // Time never goes back, and the sleep never reports being woken.
    m_now = std::max(m_now, when);
    return false;
}

} // namespace porvik::test
