// The RS-485 link's transfer logic, free of windows: open and configure the port, Send with
// its seven line-control and echo options, Receive, CheckEcho, and the diagnostics outlet.
// TCom485 (com485.h) is the settings window that holds one of these and answers its questions
// about the settings through LinkSettings, at the moment of each step.
#pragma once

#include "platform/serialport.h"
#include "platform/threadpriority.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// Opens the device behind a port number; detail receives the system's reason on failure.
using PortOpener = std::function<porvik::OpenResult(int portNumber)>;

class LinkCore
{
public:
    // opener defaults to the device the settings file maps the port to (device_names.h);
    // priority defaults to the calling thread's real priority control.
    explicit LinkCore(const LinkSettings &settings, PortOpener opener = {},
                      porvik::ThreadPriority *priority = nullptr);
    ~LinkCore();
    LinkCore(const LinkCore &) = delete;
    LinkCore &operator=(const LinkCore &) = delete;

    bool OpenPort();
    void ClosePort();
    void PurgePort();
    bool Opened() const { return FPort != nullptr; }
    int InCount();

    bool Send(const ShortString &data);
    void Receive(int count, ShortString &result);
    void CheckEcho(const ShortString &sent, ShortString &echo);

    void ReportError(const std::string &text);
    void ReportDebug(const std::string &text);

    bool ShowErrors = true;
    bool InUse() const { return FInUse; }
    bool TimedOut() const { return false; }
    int ResponseTime() const { return 0; }
    void SetResponseTime(int) { }
    ShortString EndOfResponse;
    std::function<void(void *sender)> OnTimeout;

    ErrorLog *FErrorLog = nullptr;
    uint32_t FCommErrors = 0;
    porvik::PortErrorState FCommStatus;

private:
    const LinkSettings &FSettings;
    PortOpener FOpener;
    porvik::ThreadPriority *FPriority;
    std::unique_ptr<porvik::SerialPort> FPort;
    bool FWriting = false;
    bool FInUse = false;
};

// Two upper-case hexadecimal digits.
std::string ByteToHex(uint8_t value);
// Each byte as ByteToHex and one blank: "4B 69 73 73 61 ".
std::string StrToHexDump(const std::string &text);
