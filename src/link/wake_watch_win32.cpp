// The wake event is a manual-reset event object: signalled while raised. The notifier leaves
// its state alone, so it is reset here before the call, or the notifier would fire again and
// again.
#include "link/wake_watch.h"

#include "platform/wait_handles_win32.h"
#include "platform/wake_event.h"

#include <QWinEventNotifier>

namespace porvik {

QObject *watchWakeEvent(WakeEvent &event, QObject *parent, std::function<void()> raised)
{
    auto *notifier = new QWinEventNotifier(wakeEventHandle(event.handle()), parent);
    QObject::connect(notifier, &QWinEventNotifier::activated, notifier,
                     [&event, raised = std::move(raised)] {
                         event.clear();
                         raised();
                     });
    notifier->setEnabled(true);
    return notifier;
}

} // namespace porvik
