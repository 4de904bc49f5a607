// watchWakeEvent: the owner's side of a WakeEvent that another thread raises. Each time the
// event is raised, the watch clears it and calls back on the thread whose event loop it lives
// in; a raise that comes during the call is seen again. One file per operating system: on
// POSIX the event is an eventfd, watched by a socket notifier; on Windows it is an event
// object, which a socket notifier never sees, watched by a wait-object notifier.
#pragma once

#include <functional>

class QObject;

namespace porvik {

class WakeEvent;

// The watch is a child of parent and ends when it is deleted; event must outlive it.
QObject *watchWakeEvent(WakeEvent &event, QObject *parent, std::function<void()> raised);

} // namespace porvik
