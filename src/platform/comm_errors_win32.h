// Line errors as ClearCommError reports them, kept until the link asks. ClearCommError both
// reads and clears the driver's error flags, and the port calls it for more than clearErrors
// (the waiting count, the receive watch, the queue wait): every call notes what it found here,
// so no flag is lost before clearErrors hands it on. The driver keeps flags, not counts; a
// count here is the number of looks that found the flag, a lower bound of the errors.
// Internal to the Windows backend.
#pragma once

#include "platform/line_driver.h"

#include <windows.h>

namespace porvik {

class CommErrors
{
public:
    void note(DWORD flags)
    {
        m_pending |= flags;
        m_counts.frame += (flags & CE_FRAME) != 0;
        m_counts.parity += (flags & CE_RXPARITY) != 0;
        m_counts.overrun += (flags & CE_OVERRUN) != 0;
        m_counts.brk += (flags & CE_BREAK) != 0;
        m_counts.bufferOverrun += (flags & CE_RXOVER) != 0;
    }
    // The flags noted since the last take.
    DWORD take()
    {
        const DWORD flags = m_pending;
        m_pending = 0;
        return flags;
    }
    const LineErrorCounts &counts() const { return m_counts; }

private:
    DWORD m_pending = 0;
    LineErrorCounts m_counts;
};

} // namespace porvik
