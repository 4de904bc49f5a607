// The RS-485 link's transfer logic, free of windows: open and configure the port, Send with
// its seven line-control and echo options, Receive, CheckEcho, and the diagnostics outlet.
// TCom485 (com485.h) is the settings window that holds one of these and answers its questions
// about the settings through LinkSettings, at the moment of each step.
#pragma once

#include "platform/serial_port.h"
#include "platform/thread_priority.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace porvik {

// At most 255 bytes of any value; what Send takes and Receive gives.
using ShortString = std::string;
inline constexpr std::size_t kShortStringMax = 255;

enum class SendOption { SetDTR, SetRTS, WaitTXEmpty, SetPrio, WaitSame, ClearDTR, ClearRTS };

class LinkSettings
{
public:
    virtual ~LinkSettings() = default;
    virtual int Port() const = 0;
    virtual int Baud() const = 0;
    virtual bool Option(SendOption option) const = 0;
};

// An error log the link can report to; none is attached in this program.
class ErrorLog
{
public:
    enum Kind { CommunicationError = 1, CommunicationDebug = 2 };
    virtual ~ErrorLog() = default;
    virtual bool Accepts(int kind) const = 0;
    virtual void Add(int kind, const std::string &line) = 0;
};

// Opens the device behind a port number; on failure the status text gives the reason shown
// after "Error opening COM3: ".
using PortOpener = std::function<OpenResult(int portNumber)>;

class LinkCore
{
public:
    // opener defaults to openComPort (device_names.h), which finds the device through the
    // settings file; priority defaults to the calling thread's real priority control.
    // Both the settings and the priority control must outlive the link.
    explicit LinkCore(const LinkSettings &settings, PortOpener opener = {},
                      ThreadPriority *priority = nullptr);
    ~LinkCore();
    LinkCore(const LinkCore &) = delete;
    LinkCore &operator=(const LinkCore &) = delete;

    // Closes the port if open, opens the port the settings name (Abort/Retry box on failure
    // while ShowErrors), configures the baud rate and the time-outs. False when the port did
    // not open, and also when it opened but refused the baud rate (then it stays open).
    bool OpenPort();
    void ClosePort();
    // Discards both queues; nothing while closed.
    void PurgePort();
    bool Opened() const { return m_port != nullptr; }
    // Received bytes waiting; 0 while closed or when the port cannot tell. Clears (and drops)
    // a pending line error.
    int InCount();

    // Writes data (bytes past the 255th are not part of a short string and are not sent)
    // with the line-control, priority and echo steps the settings select. True when the port
    // took every byte. Never throws on a port failure; reports instead.
    bool Send(const ShortString &data);
    // Reads up to count bytes (limited to 0..255) within the line time-outs; result holds
    // exactly the bytes that came.
    void Receive(int count, ShortString &result);
    // Reads back the echo of sent, accepting up to sent.size() / 2 stray leading bytes.
    void CheckEcho(const ShortString &sent, ShortString &echo);

    // Diagnostics, "Com485-<port>:" + text, to the attached log only.
    void ReportError(const std::string &text);
    void ReportDebug(const std::string &text);

    bool ShowErrors = true;
    bool InUse() const { return m_inUse; }
    bool TimedOut() const { return false; }
    int ResponseTime() const { return 0; }
    void SetResponseTime(int) { }
    ShortString EndOfResponse;
    std::function<void(void *sender)> OnTimeout;

    ErrorLog *FErrorLog = nullptr;
    uint32_t FCommErrors = 0;
    PortErrorState FCommStatus;

private:
    void report(int kind, const std::string &text);

    const LinkSettings &m_settings;
    PortOpener m_opener;
    ThreadPriority *m_priority;
    std::unique_ptr<SerialPort> m_port;
    bool m_writing = false;
    bool m_inUse = false;
};

// Two upper-case hexadecimal digits.
std::string ByteToHex(uint8_t value);
// Each byte as ByteToHex and one blank: "4B 69 73 73 61 ".
std::string StrToHexDump(const std::string &text);

} // namespace porvik
