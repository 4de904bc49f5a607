#include "linktest/link_frame_sender.h"

#include "link/device_names.h"
#include "link/serial_link.h"

#include <utility>

namespace porvik {

LinkFrameSender::LinkFrameSender(SerialLink &link, std::function<void()> beforeFrame)
    : m_link(link)
    , m_beforeFrame(std::move(beforeFrame))
{
}

FrameResult LinkFrameSender::sendFrame(const std::string &bytes)
{
    if (m_beforeFrame)
        m_beforeFrame();
    m_link.send(bytes);
    const SendOutcome &outcome = m_link.lastSend();

    FrameResult result;
    result.sent = bytes.substr(0, outcome.requested);
    result.written = outcome.written;
    result.echoExpected = outcome.echoChecked;
    result.echo = outcome.echo;
    result.strayBytes = outcome.strayBytes;
    result.roundTrip = outcome.echoReturned - outcome.started;
    result.deviceLost = outcome.deviceLost;
    judgeEcho(result);
    return result;
}

std::string LinkFrameSender::notReadyReason() const
{
    if (m_link.isOpen())
        return {};
    return comPortName(m_link.settings().port()) + " is not open.";
}

} // namespace porvik
