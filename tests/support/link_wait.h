// Waiting for the link's thread in tests: the window's link sends on a thread of its own, so a
// test waits until it is idle (its jobs done) and hands what it told to the watchers.
#pragma once

#include "link/link_window.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace porvik::test {

// Runs this thread's events until done() holds or the time is up; finer grained than
// QTest::qWaitFor, for loops of many sends.
inline bool runEventsUntil(const std::function<bool()> &done, int ms = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The link has done everything it was given, and what it told has been delivered.
inline bool waitLinkIdle(LinkWindow &link, int ms = 5000)
{
    if (!runEventsUntil([&] { return !link.sending(); }, ms))
        return false;
    link.deliverNow();
    return true;
}

// Sends once the link is free, and waits until the send is done and told.
inline bool sendAndWait(LinkWindow &link, const std::string &bytes, int ms = 5000)
{
    return waitLinkIdle(link, ms) && link.send(bytes) && waitLinkIdle(link, ms);
}

} // namespace porvik::test
