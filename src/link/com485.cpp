#include "link/com485.h"

namespace {

// Until the window has its controls, the link runs on the settings a fresh installation has.
constexpr int kDefaultPort = 3;
constexpr int kDefaultBaud = 9600;

} // namespace

TCom485::TCom485(QWidget *owner, PortOpener opener)
    : QWidget(owner, Qt::Window)
    , FLink(std::make_unique<LinkCore>(static_cast<const LinkSettings &>(*this), std::move(opener)))
{
    setObjectName(QStringLiteral("Com485"));
    setWindowTitle(QStringLiteral("485 comm parameters"));
}

TCom485::~TCom485()
{
    FLink->ClosePort();
}

int TCom485::Port() const
{
    return kDefaultPort;
}

int TCom485::Baud() const
{
    return kDefaultBaud;
}

bool TCom485::Option(SendOption) const
{
    return false;
}
