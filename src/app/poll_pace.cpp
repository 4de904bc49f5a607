/*
 * Picks the next poll interval from the last poll's byte count and how long the line has been
 * quiet; a send restarts the quiet clock.
 */
#include "app/poll_pace.h"

namespace porvik {

int PollPace::next(std::size_t bytes, Clock::time_point now)
{
    if (bytes > 0) {
        m_quietSince.reset();
        return bytes >= kBusyBytes ? kBusyMs : kNormalMs;
    }
    if (!m_quietSince)
        m_quietSince = now;
    return now - *m_quietSince >= kQuietAfter ? kQuietMs : kNormalMs;
}

int PollPace::sent(Clock::time_point now)
{
    m_quietSince = now;
    return kNormalMs;
}

} // namespace porvik
