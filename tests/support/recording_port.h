// A fake serial port and thread-priority control that record every call, with its
// arguments, in one shared list, in the order the code under test made them:
//
//     open(3) configure(9600) clearErrors setTimeouts(100,20,500,20,500)
//     setRts(1) priority.save purge priority.raise write(5) waitTxEmpty read(5) setRts(0)
//     priority.restore close
//
// Results are scripted through PortScript: open failures, a refused baud rate, a short
// write, the bytes each read returns. The port can also echo what is written into its input,
// as a two-wire adapter does.
//
//     auto script = std::make_shared<porvik::test::PortScript>();
//     porvik::test::RecordingPriority priority(script);
//     SerialLink link(settings, porvik::test::recordingOpener(script), &priority);
#pragma once

#include "platform/serial_port.h"
#include "platform/thread_priority.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace porvik::test {

// What one read returns; reads without a script take from PortScript::input.
struct ReadScript
{
    std::string bytes; // at most the count asked for is returned, the rest is dropped
    PortStatus status;
};

struct PortScript
{
    std::vector<std::string> calls; // the record, shared by the ports and the priority

    // Opens: the next openFailures opens fail with openStatus (-1: every open fails).
    int openFailures = 0;
    PortStatus openStatus { PortError::NotFound, 2, "/dev/ttyS2: No such file or directory" };
    int opens = 0; // successful opens
    int openPorts = 0; // ports opened and not yet closed or destroyed
    std::string device; // the device path an open reports

    PortStatus configureStatus; // a failure here is a refused baud rate
    PortStatus clearErrorsStatus;
    uint32_t lineErrors = 0; // flags clearErrors reports

    std::optional<std::size_t> writeLimit; // bytes the port takes per write
    PortStatus writeStatus; // returned by a write that falls short
    std::string written; // every byte any write took
    bool echo = false; // written bytes arrive in the input

    // What a driver with the kernel's RS-485 mode hands back; none: the driver has no mode.
    std::optional<Rs485Config> rs485Accepts;

    std::string input; // bytes waiting; purge discards them
    std::deque<ReadScript> reads; // per-call results, used first

    // Runs after each call is recorded (for instance to close the link from inside a call).
    std::function<void(const std::string &call)> onCall;

    void record(std::string call);
};

class RecordingPort final : public SerialPort
{
public:
    explicit RecordingPort(std::shared_ptr<PortScript> script);
    ~RecordingPort() override;

    PortStatus configure(int baud) override;
    PortStatus setTimeouts(const PortTimeouts &timeouts) override;
    PortStatus clearErrors(PortErrorState &state) override;
    PortStatus purge() override;
    PortStatus setDtr(bool on) override;
    PortStatus setRts(bool on) override;
    PortStatus waitTxEmpty() override;
    PortStatus write(const uint8_t *data, std::size_t count, std::size_t &written) override;
    PortStatus read(uint8_t *buffer, std::size_t count, std::size_t &got) override;
    void close() override;
    PortStatus setRs485(const Rs485Config &wanted, Rs485Config &accepted) override;

private:
    std::shared_ptr<PortScript> m_script;
    bool m_open = true;
};

class RecordingPriority final : public ThreadPriority
{
public:
    explicit RecordingPriority(std::shared_ptr<PortScript> script);
    SavedPriority save() override;
    bool raise() override;
    bool restore(const SavedPriority &saved) override;

    int raised = 0; // raises not yet restored
    bool refuses = false; // raise says no real-time priority is allowed

private:
    std::shared_ptr<PortScript> m_script;
};

// An opener for the link (its PortOpener) that records "open(n)" and gives a RecordingPort
// unless the script says no.
std::function<OpenResult(int portNumber)> recordingOpener(std::shared_ptr<PortScript> script);

} // namespace porvik::test
