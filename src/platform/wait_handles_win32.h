// Windows: the link thread, the port and the stop signal name what they wait for by an int
// handle, as descriptors do on POSIX (WakeEvent::handle, SerialPort::pollHandle,
// setWakeHandle). Here such a handle stands for a registered WaitSource: an event, or a port
// that starts its overlapped wait for received bytes when asked. Internal to the Windows files.
#pragma once

#include "platform/wake_event.h"

#include <chrono>
#include <optional>

#include <windows.h>

namespace porvik {

class WaitSource
{
public:
    virtual ~WaitSource() = default;
    // The event that signals readiness, or nullptr when the source is ready now (or can only
    // be asked again after pollAgain).
    virtual HANDLE prepare() = 0;
    // When prepare gave nullptr without being ready, how soon to ask again.
    virtual std::optional<std::chrono::milliseconds> pollAgain() const { return std::nullopt; }
    // After the wait: what the source holds now.
    virtual Readiness finish() = 0;
};

// A positive handle for the source; it stays valid until unregistered.
int registerWaitSource(WaitSource *source);
void unregisterWaitSource(int handle);
// nullptr for -1 or an unknown handle.
WaitSource *waitSource(int handle);
// The event behind a WakeEvent's handle, or nullptr.
HANDLE wakeEventHandle(int handle);

} // namespace porvik
