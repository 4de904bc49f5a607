// Settings, an error log and a watcher for link tests: settings the test sets directly, a log
// that records every line it is given, optionally calling back into the link, and a watcher
// that records what the link tells it.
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
    LineDriverSettings driver;

    int port() const override { return portNumber; }
    int baud() const override { return baudRate; }
    bool option(SendOption option) const override { return on.count(option) != 0; }
    LineDriverSettings lineDriver() const override { return driver; }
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

// Every event as a line: "sendStarted 4B 69 [Wait send chars]", "echo ok 41 42 stray 0",
// "sendFinished wrote 2 of 2", "received 41", "opened COM3 /dev/x 9600", "openFailed COM3
// <reason>", "closed COM3", "lost COM3 /dev/x <reason>", "back COM3 /dev/x",
// "priorityRefused <reason>".
struct RecordingEvents final : LinkEvents
{
    std::vector<std::string> events;
    EchoVerdict lastVerdict;
    // Kept apart from events, which tests compare whole.
    std::vector<LineDriverState> driverStates;
    std::vector<LineErrorCounts> lineErrorCounts;

    void lineDriverSet(int, const LineDriverState &state) override
    {
        driverStates.push_back(state);
    }
    void lineErrorsCounted(int, const LineErrorCounts &sinceOpen) override
    {
        lineErrorCounts.push_back(sinceOpen);
    }

    void sendStarted(const ShortString &data, SendOptions options) override
    {
        std::string captions;
        for (const std::string &c : options.captions())
            captions += (captions.empty() ? "" : ", ") + c;
        events.push_back("sendStarted " + data + " [" + captions + "]");
    }
    void echoChecked(const EchoVerdict &verdict) override
    {
        lastVerdict = verdict;
        events.push_back(std::string("echo ") + (verdict.ok ? "ok " : "mismatch ") + verdict.echo
                         + " stray " + std::to_string(verdict.strayBytes));
    }
    void sendFinished(const ShortString &, const SendOutcome &outcome) override
    {
        events.push_back("sendFinished wrote " + std::to_string(outcome.written) + " of "
                         + std::to_string(outcome.requested));
    }
    void received(const ShortString &bytes, const ReceiveStamp &) override
    {
        events.push_back("received " + bytes);
    }
    void portOpened(int port, const std::string &device, int baud) override
    {
        events.push_back("opened COM" + std::to_string(port) + " " + device + " "
                         + std::to_string(baud));
    }
    void openFailed(int port, const std::string &reason) override
    {
        events.push_back("openFailed COM" + std::to_string(port) + " " + reason);
    }
    void portClosed(int port) override { events.push_back("closed COM" + std::to_string(port)); }
    void deviceLost(int port, const std::string &device, const std::string &reason) override
    {
        events.push_back("lost COM" + std::to_string(port) + " " + device + " " + reason);
    }
    void deviceBack(int port, const std::string &device) override
    {
        events.push_back("back COM" + std::to_string(port) + " " + device);
    }
    void turnaroundChosen(int port, const std::string &text) override
    {
        events.push_back("turnaround COM" + std::to_string(port) + " " + text);
    }
    void priorityRefused(const std::string &reason) override
    {
        events.push_back("priorityRefused " + reason);
    }
};

} // namespace porvik::test
