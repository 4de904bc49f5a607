// The line driver settings of a port: the kernel's RS-485 mode and low latency. They belong to
// the adapter behind a port number, so each port number has its own section of the settings
// file, "[RS485-COM3]", beside the link's "[Com485-Params]", whose keys stay as they are. The
// line driver window (line_driver_window.h) edits them; the link reads them at each open.
#pragma once

#include "platform/ini_file.h"
#include "platform/line_driver.h"

#include <string>
#include <vector>

namespace porvik {

struct LineDriverSettings
{
    bool kernelMode = false; // "Kernel RS-485 mode"
    bool rtsOnSend = true; // RTS high while sending
    bool rtsAfterSend = false; // RTS high after sending
    int delayBeforeMs = 0; // 0 to 100
    int delayAfterMs = 0;
    bool rxDuringTx = false;
    bool terminateBus = false;
    bool lowLatency = false;
    // What reading found wrong: one text a refused value, whose default was used instead.
    std::vector<std::string> problems;

    // The mode as the kernel is asked for it; off unless kernelMode.
    Rs485Config mode() const;
};

enum class LineDriverKey {
    KernelMode,
    RtsOnSend,
    RtsAfterSend,
    DelayBefore,
    DelayAfter,
    RxDuringTx,
    TerminateBus,
    LowLatency,
};
inline constexpr int kLineDriverKeyCount = 8;

// "RS485-COM3".
std::string lineDriverSection(int port);
// "KernelMode", "RtsOnSend", "DelayAfter", ...
const char *lineDriverKeyName(LineDriverKey key);

// Reads the port's section. A missing key gives its default; a value that is not one the key
// takes gives its default too, and a text in problems, e.g. "[RS485-COM3] DelayAfter=250 is
// refused: a delay is a whole number of ms from 0 to 100; 0 is used". The file is only read.
LineDriverSettings readLineDriverSettings(const IniFile &file, int port);

// Why value is no value of the key ("a delay is a whole number of ms from 0 to 100"), or empty
// when it is one.
std::string lineDriverValueProblem(LineDriverKey key, int value);

// Stores one value as number text. A value the key does not take raises ConvertError ("DelayAfter=
// 250 is refused: a delay is ...") and leaves the file as it was; an unwritable file raises
// SettingsWriteError.
void writeLineDriverSetting(IniFile &file, int port, LineDriverKey key, int value);

} // namespace porvik
