// Settings and an error log for link tests: settings the test sets directly, and a log that
// records every line it is given, optionally calling back into the link.
#pragma once

#include "link/serial_link.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace porvik::test {

struct FakeSettings final : LinkSettings
{
    int portNumber = 3;
    int baudRate = 9600;
    std::set<SendOption> on;

    int port() const override { return portNumber; }
    int baud() const override { return baudRate; }
    bool option(SendOption option) const override { return on.count(option) != 0; }
};

struct RecordingLog final : ErrorLog
{
    // "E " for an error line, "D " for a debug line.
    std::vector<std::string> lines;
    std::set<int> kinds { CommunicationError, CommunicationDebug };
    std::function<void(int kind, const std::string &line)> onAdd;

    bool accepts(int kind) const override { return kinds.count(kind) != 0; }
    void add(int kind, const std::string &line) override
    {
        lines.push_back((kind == CommunicationError ? "E " : "D ") + line);
        if (onAdd)
            onAdd(kind, line);
    }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const auto &l : lines)
            if (l.starts_with("E "))
                out.push_back(l.substr(2));
        return out;
    }
};

} // namespace porvik::test
