// The wake event is an eventfd: readable while raised.
#include "link/wake_watch.h"

#include "platform/wake_event.h"

#include <QSocketNotifier>

namespace porvik {

// Connected in the notifier's context, so deleting the notifier drops the connection.
QObject *watchWakeEvent(WakeEvent &event, QObject *parent, std::function<void()> raised)
{
    auto *notifier = new QSocketNotifier(qintptr(event.handle()), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [&event, raised = std::move(raised)] {
                         // Clearing first stops the notifier firing again for this raise; a raise
                         // during raised() makes the eventfd readable again, so it is seen.
                         event.clear();
                         raised();
                     });
    return notifier;
}

} // namespace porvik
