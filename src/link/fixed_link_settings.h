// FixedLinkSettings: settings that no control changes while the link runs, for a link that no
// window owns (a monitor's port, the second port of a two-port test). Fill them in before the
// port is opened and leave them alone while a job runs; the link thread reads them then.
#pragma once

#include "link/serial_link.h"

namespace porvik {

struct FixedLinkSettings final : LinkSettings
{
    int portNumber = 1;
    int baudRate = 9600;
    SendOptions options; // none: a plain write, no line control, no echo check
    LineDriverSettings driver; // none: the driver's RS-485 mode and latency left alone

    int port() const override { return portNumber; }
    int baud() const override { return baudRate; }
    bool option(SendOption option) const override { return options.has(option); }
    LineDriverSettings lineDriver() const override { return driver; }
};

} // namespace porvik
