// Ctrl+C, SIGTERM and SIGHUP (a logout, a dropped SSH session; on Windows Ctrl+C, Ctrl+Break
// and a console close) as a wake handle: the handler raises an event (an eventfd on Linux),
// which the link's port waits watch (SerialLink::setWakeHandle), so a frame waiting for its
// echo ends at once, the port is closed as after any run (the driver's RS-485 mode and low
// latency put back) and the run still writes its report. A second signal of the same kind
// ends the program the default way, for the case where something does not listen.
#pragma once

#include "platform/wake_event.h"

namespace porvik::cli {

class StopSignal
{
public:
    // Installs the handlers; only one may exist at a time.
    StopSignal();
    // Puts the previous handlers back.
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    // Readable once a signal came.
    int handle() const { return m_event.handle(); }
    bool requested() const;
    // "SIGINT", "SIGTERM" or "SIGHUP"; empty while none came.
    const char *signalName() const;

private:
    WakeEvent m_event;
};

} // namespace porvik::cli
