// SessionRecorder: what the link did, into the session log. Attached to a link, it is the
// link's error log (its reports, errors always and the per-transfer debug lines while they are
// wanted) and its watcher (sends, received chunks, echo verdicts, opens, closes, a lost or
// returning device, refused priority), and it keeps the link's state for the status line.
//
// The link reports a failed echo itself ("Com485-3:Send waiting: …") only while it shows
// errors, and never a passing one; the watcher's echo verdict fills the gaps, so each Send's
// check becomes exactly one entry: the link's report where it made one, else the verdict.
#pragma once

#include "link/link_thread.h"
#include "link/serial_link.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace porvik {

class SessionLog;

enum class PortState { Closed, Open, Lost };

// The port as the status line shows it; port 0 until the link first tried to open.
struct LinkState
{
    int port = 0;
    std::string device; // empty when the opener did not say
    int baud = 0;
    PortState state = PortState::Closed;
    // Bytes the port took, all Sends together: a short write counts what really went.
    std::uint64_t bytesWritten = 0;
    // Bytes the sends' echo checks read back as the echo, and the stray bytes they skipped.
    std::uint64_t echoBytes = 0;
    std::uint64_t strayBytes = 0;
    bool sending = false; // a send has started and not yet finished
    // The driver's line error counts since the port opened.
    LineErrorCounts lineErrors {};
};

class SessionRecorder final : public ErrorLog, public LinkEvents
{
public:
    // log must outlive the recorder.
    explicit SessionRecorder(SessionLog &log);
    ~SessionRecorder() override;
    SessionRecorder(const SessionRecorder &) = delete;
    SessionRecorder &operator=(const SessionRecorder &) = delete;

    // Becomes the error log and a watcher of the link that thread runs (nullptr: lets go of
    // the one it had). The link must be let go of, or outlive the recorder.
    void attach(LinkThread *link);

    // Whether the link's "Write: …" and "Read : …" lines go in.
    bool debugLines() const { return m_debugLines.load(); }
    void setDebugLines(bool on) { m_debugLines.store(on); }

    const LinkState &linkState() const { return m_state; }

    // ErrorLog
    bool accepts(int kind) const override;
    void add(int kind, const std::string &line) override;

    // LinkEvents
    void sendStarted(const ShortString &data, SendOptions options) override;
    void sendFinished(const ShortString &data, const SendOutcome &outcome) override;
    void echoChecked(const EchoVerdict &verdict) override;
    void received(const ShortString &bytes, const ReceiveStamp &stamp) override;
    void portOpened(int port, const std::string &device, int baud) override;
    void openFailed(int port, const std::string &reason) override;
    void portClosed(int port) override;
    void deviceLost(int port, const std::string &device, const std::string &reason) override;
    void deviceBack(int port, const std::string &device) override;
    void turnaroundChosen(int port, const std::string &text) override;
    void priorityRefused(const std::string &reason) override;
    void lineDriverSet(int port, const LineDriverState &state) override;
    void lineErrorsCounted(int port, const LineErrorCounts &sinceOpen) override;

    // Receive times measured through an adapter that holds bytes this long are late by as much.
    static constexpr int kSlowLatencyTimerMs = 16;

private:
    SessionLog &m_log;
    LinkThread *m_link = nullptr;
    LinkState m_state;
    // Asked by the link's thread whether to make debug lines at all.
    std::atomic<bool> m_debugLines { false };
    bool m_mismatchReported = false; // the link's own report of this Send's echo came
    int m_latencyTimerMs = -1; // of the port open now
    bool m_latencyWarned = false; // once an open
};

} // namespace porvik
