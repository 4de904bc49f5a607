// The session log's entries of one kind, as texts, for tests that look at what went in.
#pragma once

#include "log/session_log.h"

#include <string>
#include <vector>

namespace porvik::test {

inline std::vector<std::string> entries(const SessionLog &log, EntryKind kind)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log.at(i).kind == kind)
            out.push_back(log.at(i).text);
    return out;
}

} // namespace porvik::test
