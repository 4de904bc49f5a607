#include "linktest/channel_line_end.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace porvik {

ChannelLineEnd::ChannelLineEnd(int portNumber, SendOptions options, PortOpener opener,
                               std::string name)
    : LineEnd(std::move(name))
{
    m_settings.portNumber = portNumber;
    options.set(SendOption::WaitTXEmpty, true);
    // The pattern's sends carry nothing to compare against: the far port checks it.
    options.set(SendOption::WaitSame, false);
    m_settings.options = options;
    m_channel = std::make_unique<LinkChannel>(m_settings, std::move(opener));
    // A port that does not open is the check's result, not a box; and the pattern goes in many
    // Sends, none of which may drop the tail of the one before.
    m_channel->link().setShowErrors(false);
    m_channel->link().setPurgeBeforeSend(false);
    m_channel->linkThread().addEvents(this);
}

ChannelLineEnd::~ChannelLineEnd()
{
    m_channel->linkThread().removeEvents(this);
}

bool ChannelLineEnd::openLink(unsigned baud)
{
    m_settings.baudRate = static_cast<int>(baud);
    return m_channel->open();
}

void ChannelLineEnd::close()
{
    m_channel->close();
    deliver();
}

bool waitForChannels(LinkChannel &first, LinkChannel &second, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (LinkChannel *channel : { &first, &second })
        QObject::connect(channel, &LinkChannel::delivered, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(limit.count()));
    // A loop asked to end by the program's exit returns -1 at once from then on.
    return loop.exec() != -1 && !QCoreApplication::closingDown();
}

} // namespace porvik
