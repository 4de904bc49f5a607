#include "support/recording_port.h"

#include <algorithm>
#include <utility>

namespace porvik::test {

void PortScript::record(std::string call)
{
    calls.push_back(std::move(call));
    if (onCall)
        onCall(calls.back());
}

RecordingPort::RecordingPort(std::shared_ptr<PortScript> script)
    : FScript(std::move(script))
{
    ++FScript->opens;
    ++FScript->openPorts;
}

RecordingPort::~RecordingPort()
{
    if (FOpen)
        --FScript->openPorts;
}

PortStatus RecordingPort::configure(int baud)
{
    FScript->record("configure(" + std::to_string(baud) + ")");
    return FScript->configureStatus;
}

PortStatus RecordingPort::setTimeouts(const PortTimeouts &t)
{
    FScript->record("setTimeouts(" + std::to_string(t.readInterval) + ","
                    + std::to_string(t.readTotalMultiplier) + ","
                    + std::to_string(t.readTotalConstant) + ","
                    + std::to_string(t.writeTotalMultiplier) + ","
                    + std::to_string(t.writeTotalConstant) + ")");
    return {};
}

PortStatus RecordingPort::clearErrors(PortErrorState &state)
{
    FScript->record("clearErrors");
    if (!FScript->clearErrorsStatus.ok())
        return FScript->clearErrorsStatus;
    state.errors = FScript->lineErrors;
    state.inQueue = static_cast<uint32_t>(FScript->input.size());
    state.outQueue = 0;
    return {};
}

PortStatus RecordingPort::purge()
{
    FScript->record("purge");
    FScript->input.clear();
    return {};
}

PortStatus RecordingPort::setDtr(bool on)
{
    FScript->record(on ? "setDtr(1)" : "setDtr(0)");
    return {};
}

PortStatus RecordingPort::setRts(bool on)
{
    FScript->record(on ? "setRts(1)" : "setRts(0)");
    return {};
}

PortStatus RecordingPort::waitTxEmpty()
{
    FScript->record("waitTxEmpty");
    return {};
}

PortStatus RecordingPort::write(const uint8_t *data, std::size_t count, std::size_t &written)
{
    FScript->record("write(" + std::to_string(count) + ")");
    written = std::min(count, FScript->writeLimit.value_or(count));
    const std::string bytes(reinterpret_cast<const char *>(data), written);
    FScript->written += bytes;
    if (FScript->echo)
        FScript->input += bytes;
    return written == count ? PortStatus {} : FScript->writeStatus;
}

PortStatus RecordingPort::read(uint8_t *buffer, std::size_t count, std::size_t &got)
{
    FScript->record("read(" + std::to_string(count) + ")");
    std::string bytes;
    PortStatus status;
    if (!FScript->reads.empty()) {
        bytes = FScript->reads.front().bytes.substr(0, count);
        status = FScript->reads.front().status;
        FScript->reads.pop_front();
    } else {
        bytes = FScript->input.substr(0, count);
        FScript->input.erase(0, bytes.size());
        if (bytes.size() < count)
            status = { PortError::TimedOut, 0, "read timed out" };
    }
    std::copy(bytes.begin(), bytes.end(), buffer);
    got = bytes.size();
    return status;
}

void RecordingPort::close()
{
    FScript->record("close");
    if (FOpen) {
        FOpen = false;
        --FScript->openPorts;
    }
}

RecordingPriority::RecordingPriority(std::shared_ptr<PortScript> script)
    : FScript(std::move(script))
{
}

SavedPriority RecordingPriority::save()
{
    FScript->record("priority.save");
    return { 0, 7, true };
}

bool RecordingPriority::raise()
{
    FScript->record("priority.raise");
    ++raised;
    return true;
}

bool RecordingPriority::restore(const SavedPriority &saved)
{
    FScript->record("priority.restore(" + std::to_string(saved.priority) + ")");
    --raised;
    return true;
}

std::function<OpenResult(int portNumber)> recordingOpener(std::shared_ptr<PortScript> script)
{
    return [script](int portNumber) {
        script->record("open(" + std::to_string(portNumber) + ")");
        OpenResult result;
        if (script->openFailures != 0) {
            if (script->openFailures > 0)
                --script->openFailures;
            result.status = script->openStatus;
            return result;
        }
        result.port = std::make_unique<RecordingPort>(script);
        return result;
    };
}

} // namespace porvik::test
