// One port of the two-port check in the link test window: a LinkChannel (link/link_channel.h)
// with fixed settings, since no window owns the port, driven by the check (two_port_run.h)
// from the window's thread. While the check waits for news, waitForChannels runs the window's
// events, so the window answers (Stop, the progress bar) as during a one-port run.
#pragma once

#include "linecheck/two_port_run.h"
#include "link/fixed_link_settings.h"
#include "link/link_channel.h"

#include <chrono>
#include <memory>
#include <string>

namespace porvik {

class ChannelLineEnd final : public LineEnd
{
public:
    // The port number's device through opener (empty: the settings file's mapping), named
    // `name` in errors and reports. Its sends take `options` and the transmitter-empty wait,
    // which paces them.
    ChannelLineEnd(int portNumber, SendOptions options, PortOpener opener, std::string name);
    ~ChannelLineEnd() override;

    void close() override;
    LinkChannel &channel() { return *m_channel; }

protected:
    LinkThread &thread() const override { return m_channel->linkThread(); }
    bool openLink(unsigned baud) override;

private:
    FixedLinkSettings m_settings;
    std::unique_ptr<LinkChannel> m_channel;
};

// Runs this thread's events until either channel has delivered something, or for at most
// `limit`; false once the program is ending (its event loops no longer run).
bool waitForChannels(LinkChannel &first, LinkChannel &second, std::chrono::milliseconds limit);

} // namespace porvik
