/*
 * Implements the recording fake. Each call first appends its name and arguments to the shared
 * PortScript through record(), then answers from the script's fields, so a test can check the
 * order of calls and also steer their results. The opener from recordingOpener makes
 * RecordingPorts that count opens and still-open ports in that same script, and RecordingPriority
 * logs its save, raise and restore there too. All state lives in the one script, so ports opened
 * one after another share its input, its written bytes and its queued reads.
 */
#include "support/recording_port.h"

#include <algorithm>
#include <utility>

namespace porvik::test {

void PortScript::record(std::string call)
{
    // The call is stored before onCall runs, so a hook sees its own entry last in calls. Any call
    // the hook makes into the port is appended after it.
    calls.push_back(std::move(call));
    if (onCall)
        onCall(calls.back());
}

RecordingPort::RecordingPort(std::shared_ptr<PortScript> script)
    : m_script(std::move(script))
{
    // The counts grow only here, so they count only ports the opener actually made. openPorts
    // drops again in close() or, if close() never ran, in the destructor; m_open keeps a port from
    // being counted down twice.
    ++m_script->opens;
    ++m_script->openPorts;
}

RecordingPort::~RecordingPort()
{
    if (m_open)
        --m_script->openPorts;
}

PortStatus RecordingPort::configure(int baud)
{
    // A refused rate is only the scripted status coming back; the port records the call either
    // way.
    m_script->record("configure(" + std::to_string(baud) + ")");
    return m_script->configureStatus;
}

PortStatus RecordingPort::setTimeouts(const PortTimeouts &t)
{
    m_script->record("setTimeouts(" + std::to_string(t.readInterval) + ","
                    + std::to_string(t.readTotalMultiplier) + ","
                    + std::to_string(t.readTotalConstant) + ","
                    + std::to_string(t.writeTotalMultiplier) + ","
                    + std::to_string(t.writeTotalConstant) + ")");
    return {};
}

PortStatus RecordingPort::clearErrors(PortErrorState &state)
{
    m_script->record("clearErrors");
    if (!m_script->clearErrorsStatus.ok())
        return m_script->clearErrorsStatus;
    // The state is filled only on success: the errors come from lineErrors and inQueue from the
    // bytes still in input. On a scripted failure the caller's state is left as it was.
    state.errors = m_script->lineErrors;
    state.inQueue = static_cast<uint32_t>(m_script->input.size());
    state.outQueue = 0;
    return {};
}

PortStatus RecordingPort::purge()
{
    m_script->record("purge");
    // Only the free-running input is dropped; the per-call results in reads survive a purge.
    m_script->input.clear();
    return {};
}

PortStatus RecordingPort::setDtr(bool on)
{
    m_script->record(on ? "setDtr(1)" : "setDtr(0)");
    return {};
}

PortStatus RecordingPort::setRts(bool on)
{
    m_script->record(on ? "setRts(1)" : "setRts(0)");
    return {};
}

PortStatus RecordingPort::waitTxEmpty()
{
    m_script->record("waitTxEmpty");
    return {};
}

PortStatus RecordingPort::write(const uint8_t *data, std::size_t count, std::size_t &written)
{
    m_script->record("write(" + std::to_string(count) + ")");
    // With writeLimit 3 and count 5, written is 3. Only those three bytes reach written, and input
    // too when echoing, and writeStatus comes back because the write fell short. Without a limit
    // the whole count is taken and an empty status is returned.
    written = std::min(count, m_script->writeLimit.value_or(count));
    const std::string bytes(reinterpret_cast<const char *>(data), written);
    m_script->written += bytes;
    if (m_script->echo)
        m_script->input += bytes;
    return written == count ? PortStatus {} : m_script->writeStatus;
}

PortStatus RecordingPort::read(uint8_t *buffer, std::size_t count, std::size_t &got)
{
    m_script->record("read(" + std::to_string(count) + ")");
    std::string bytes;
    PortStatus status;
    // Scripted reads come first. Each call pops one entry, whatever count is, and cuts its bytes
    // to count. Only when that queue is empty does input serve the read, and then any read shorter
    // than count, including one that gets nothing, reports TimedOut.
    if (!m_script->reads.empty()) {
        bytes = m_script->reads.front().bytes.substr(0, count);
        status = m_script->reads.front().status;
        m_script->reads.pop_front();
    } else {
        bytes = m_script->input.substr(0, count);
        m_script->input.erase(0, bytes.size());
        if (bytes.size() < count)
            status = { PortError::TimedOut, 0, "read timed out" };
    }
    std::copy(bytes.begin(), bytes.end(), buffer);
    got = bytes.size();
    return status;
}

PortStatus RecordingPort::setRs485(const Rs485Config &wanted, Rs485Config &accepted)
{
    m_script->record("setRs485");
    // Without rs485Accepts the base class answers, as for a driver with no RS-485 mode. Otherwise
    // the scripted config is handed back whatever was wanted.
    if (!m_script->rs485Accepts)
        return SerialPort::setRs485(wanted, accepted);
    accepted = *m_script->rs485Accepts;
    return {};
}

void RecordingPort::close()
{
    m_script->record("close");
    if (m_open) {
        m_open = false;
        --m_script->openPorts;
    }
}

RecordingPriority::RecordingPriority(std::shared_ptr<PortScript> script)
    : m_script(std::move(script))
{
}

SavedPriority RecordingPriority::save()
{
    m_script->record("priority.save");
    // Every save reports the same fixed values, so a restore given this result records that same
    // priority.
    return { 0, 7, true };
}

bool RecordingPriority::raise()
{
    m_script->record("priority.raise");
    // raised counts up even when the raise is refused, and restore counts down without checking,
    // so each raise needs one restore to bring it back to zero.
    ++raised;
    return !refuses;
}

bool RecordingPriority::restore(const SavedPriority &saved)
{
    m_script->record("priority.restore(" + std::to_string(saved.priority) + ")");
    --raised;
    return true;
}

std::function<OpenResult(int portNumber)> recordingOpener(std::shared_ptr<PortScript> script)
{
    return [script](int portNumber) {
        script->record("open(" + std::to_string(portNumber) + ")");
        OpenResult result;
        result.device = script->device;
        // A positive openFailures fails that many opens and then lets opens succeed. A negative
        // count is never decremented, so every open fails. The device path is reported on failure
        // and on success alike.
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
