/*
 * Turns a link's reports and events into session log entries, and keeps a LinkState for the status
 * line. attach registers the recorder with a LinkThread both as its error log and as an events
 * watcher, and takes both back from the link it had before; the destructor detaches. Send events
 * update the byte counters and the sending flag, and port events set the port, device, rate and
 * state. An echo verdict becomes an entry unless the link's own mismatch report for that send
 * already did.
 */
#include "app/session_recorder.h"

#include "log/log_entries.h"
#include "log/session_log.h"

#include <utility>

namespace porvik {

SessionRecorder::SessionRecorder(SessionLog &log)
    : m_log(log)
{
}

SessionRecorder::~SessionRecorder()
{
    // Detaches, so the link keeps no pointer to a destroyed recorder.
    attach(nullptr);
}

void SessionRecorder::attach(LinkThread *link)
{
    if (m_link) {
        // Clears the link's error log only while it is still this recorder, so a log set on the
        // link in the meantime stays in place.
        if (m_link->errorLog() == this)
            m_link->setErrorLog(nullptr);
        m_link->removeEvents(this);
    }
    m_link = link;
    if (m_link) {
        m_link->setErrorLog(this);
        m_link->addEvents(this);
    }
}

bool SessionRecorder::accepts(int kind) const
{
    // Formatting a debug line per transfer costs, so the link is told not to while they are
    // not wanted.
    return kind != kLinkReportDebug || m_debugLines;
}

void SessionRecorder::add(int kind, const std::string &line)
{
    NewEntry entry = linkReportEntry(kind, line);
    // Marks that the link reported this send's echo mismatch itself, so echoChecked adds no second
    // entry for it.
    if (entry.kind == EntryKind::EchoMismatch)
        m_mismatchReported = true;
    m_log.append(std::move(entry));
}

void SessionRecorder::sendStarted(const ShortString &data, SendOptions options)
{
    // Each new send starts with no report seen.
    m_mismatchReported = false;
    m_state.sending = true;
    m_log.append(sendEntry(data, options.captions()));
}

void SessionRecorder::sendFinished(const ShortString &, const SendOutcome &outcome)
{
    // Line errors are logged per send, under the port of the last open.
    if (outcome.lineErrors.any())
        m_log.append(errorEntry("COM" + std::to_string(m_state.port)
                                + " line errors in this send: " + lineErrorText(outcome.lineErrors)));
    // An echo's time (and a link test's round trip) through an adapter that holds received
    // bytes for its latency timer includes that hold.
    if (outcome.echoChecked && m_latencyTimerMs >= kSlowLatencyTimerMs
        && !std::exchange(m_latencyWarned, true))
        m_log.append(errorEntry(
            "COM" + std::to_string(m_state.port) + ": the adapter's latency timer is "
            + std::to_string(m_latencyTimerMs)
            + " ms, so every response time measured through it is late by up to as much; tick "
              "Low latency (Line driver...) or lower its latency_timer in "
              "/sys/bus/usb-serial/devices"));
    // The counters take what the outcome says really went, so a short write adds only the bytes
    // written.
    m_state.sending = false;
    m_state.bytesWritten += outcome.written;
    m_state.echoBytes += outcome.echo.size();
    m_state.strayBytes += outcome.strayBytes;
}

void SessionRecorder::echoChecked(const EchoVerdict &verdict)
{
    // Reading the flag also clears it for the next send. A passing verdict is always logged; a
    // failing one only when the link had not reported it.
    const bool reported = std::exchange(m_mismatchReported, false);
    if (verdict.ok)
        m_log.append(echoOkEntry(verdict.sent, verdict.strayBytes));
    else if (!reported)
        m_log.append(echoMismatchEntry(verdict.sent, verdict.echo));
}

void SessionRecorder::received(const ShortString &bytes, const ReceiveStamp &)
{
    m_log.append(receiveEntry(bytes));
}

void SessionRecorder::portOpened(int port, const std::string &device, int baud)
{
    m_state.port = port;
    m_state.device = device;
    m_state.baud = baud;
    m_state.state = PortState::Open;
    m_log.append(portOpenedEntry(port, device, baud));
}

void SessionRecorder::openFailed(int port, const std::string &reason)
{
    // A different port than the last leaves its device and rate unknown; the same port keeps the
    // ones it had.
    if (port != m_state.port) {
        m_state.port = port;
        m_state.device.clear();
        m_state.baud = 0;
    }
    // A device that opened but refused the rate stays open at its previous settings.
    m_state.state = m_link && m_link->isOpen() ? PortState::Open : PortState::Closed;
    m_log.append(portOpenFailedEntry(port, reason));
}

void SessionRecorder::portClosed(int port)
{
    m_state.port = port;
    m_state.state = PortState::Closed;
    m_log.append(portClosedEntry(port));
}

void SessionRecorder::deviceLost(int port, const std::string &device, const std::string &reason)
{
    m_state.port = port;
    // An empty device name leaves the known one in place.
    if (!device.empty())
        m_state.device = device;
    m_state.state = PortState::Lost;
    m_log.append(deviceLostEntry(port, device, reason));
}

void SessionRecorder::deviceBack(int port, const std::string &device)
{
    m_state.port = port;
    if (!device.empty())
        m_state.device = device;
    m_state.state = PortState::Open;
    m_log.append(deviceBackEntry(port, device));
}

void SessionRecorder::turnaroundChosen(int port, const std::string &text)
{
    m_log.append(infoEntry("COM" + std::to_string(port) + " turnaround: " + text));
}

void SessionRecorder::priorityRefused(const std::string &reason)
{
    m_log.append(priorityRefusedEntry(reason));
}

void SessionRecorder::lineDriverSet(int port, const LineDriverState &state)
{
    const std::string com = "COM" + std::to_string(port);
    for (const std::string &problem : state.settingProblems)
        m_log.append(errorEntry(com + " line driver setting: " + problem));
    if (state.kernelModeWanted)
        m_log.append(infoEntry(com + " " + state.kernelModeText));
    if (!state.lowLatencyText.empty())
        m_log.append(infoEntry(com + " " + state.lowLatencyText));
    else if (state.lowLatencyOn)
        m_log.append(infoEntry(com + " low latency set"));
    // Only a timer of 0 ms or more is logged.
    if (state.latencyTimerMs >= 0)
        m_log.append(infoEntry(com + " latency timer: " + std::to_string(state.latencyTimerMs)
                               + " ms"));
    // Kept even when negative, so sendFinished warns only for a timer that was read at or above
    // kSlowLatencyTimerMs, and at most once until the next line driver setting.
    m_latencyTimerMs = state.latencyTimerMs;
    m_latencyWarned = false;
    // The shown line error counts start again from nothing; lineErrorsCounted later replaces them.
    m_state.lineErrors = {};
}

void SessionRecorder::lineErrorsCounted(int, const LineErrorCounts &sinceOpen)
{
    // Replaces rather than adds, as the counts given are totals since the open.
    m_state.lineErrors = sinceOpen;
}

} // namespace porvik
