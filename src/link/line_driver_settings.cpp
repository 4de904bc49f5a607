/*
 * Maps each line driver key to its name in the settings file, its default and its field, and
 * checks values against the key's range. Reading walks every key in enum order and turns refused
 * text into a problem line and the default. Writing refuses a bad value with ConvertError before
 * the file is touched, and mode() turns the stored flags into the kernel's request.
 */
#include "link/line_driver_settings.h"

#include "platform/errors.h"
#include "values/settings.h"

#include <cmath>
#include <limits>

namespace porvik {

namespace {

bool isDelay(LineDriverKey key)
{
    return key == LineDriverKey::DelayBefore || key == LineDriverKey::DelayAfter;
}

int defaultOf(LineDriverKey key)
{
    // Only RtsOnSend defaults to on, matching the struct's own initial values.
    return key == LineDriverKey::RtsOnSend ? 1 : 0;
}

void set(LineDriverSettings &s, LineDriverKey key, int value)
{
    switch (key) {
    case LineDriverKey::KernelMode:
        s.kernelMode = value;
        break;
    case LineDriverKey::RtsOnSend:
        s.rtsOnSend = value;
        break;
    case LineDriverKey::RtsAfterSend:
        s.rtsAfterSend = value;
        break;
    case LineDriverKey::DelayBefore:
        s.delayBeforeMs = value;
        break;
    case LineDriverKey::DelayAfter:
        s.delayAfterMs = value;
        break;
    case LineDriverKey::RxDuringTx:
        s.rxDuringTx = value;
        break;
    case LineDriverKey::TerminateBus:
        s.terminateBus = value;
        break;
    case LineDriverKey::LowLatency:
        s.lowLatency = value;
        break;
    }
}

} // namespace

Rs485Config LineDriverSettings::mode() const
{
    // With kernel mode off, every flag and delay is zero, whatever the other fields hold.
    if (!kernelMode)
        return { false, false, false, false, false, 0, 0 };
    return { true,         rtsOnSend, rtsAfterSend, rxDuringTx, terminateBus, uint32_t(delayBeforeMs),
             uint32_t(delayAfterMs) };
}

std::string lineDriverSection(int port)
{
    return "RS485-COM" + std::to_string(port);
}

const char *lineDriverKeyName(LineDriverKey key)
{
    switch (key) {
    case LineDriverKey::KernelMode:
        return "KernelMode";
    case LineDriverKey::RtsOnSend:
        return "RtsOnSend";
    case LineDriverKey::RtsAfterSend:
        return "RtsAfterSend";
    case LineDriverKey::DelayBefore:
        return "DelayBefore";
    case LineDriverKey::DelayAfter:
        return "DelayAfter";
    case LineDriverKey::RxDuringTx:
        return "RxDuringTx";
    case LineDriverKey::TerminateBus:
        return "TerminateBus";
    case LineDriverKey::LowLatency:
        return "LowLatency";
    }
    // Reached only for a value outside the enum's eight keys.
    return "?";
}

std::string lineDriverValueProblem(LineDriverKey key, int value)
{
    // Delays take 0 to kRs485MaxDelayMs inclusive; every other key takes only 0 or 1.
    if (isDelay(key))
        return value >= 0 && value <= int(kRs485MaxDelayMs)
            ? std::string()
            : "a delay is a whole number of ms from 0 to 100";
    return value == 0 || value == 1 ? std::string() : "the value is 1 (on) or 0 (off)";
}

LineDriverSettings readLineDriverSettings(const IniFile &file, int port)
{
    LineDriverSettings settings;
    const std::string section = lineDriverSection(port);
    // The cast relies on the keys being numbered 0 to kLineDriverKeyCount − 1 in enum order.
    for (int i = 0; i < kLineDriverKeyCount; ++i) {
        const auto key = LineDriverKey(i);
        const std::string text = file.readString(section, lineDriverKeyName(key), std::string());
        int value = defaultOf(key);
        if (!text.empty()) {
            // NaN as the fallback makes text that does not parse fail the finite test below, so it
            // is refused.
            const double number = parseStoredNumber(text, StoredNumber::Whole,
                                                    std::numeric_limits<double>::quiet_NaN());
            // The bound keeps the int conversion in range; "2.5" is refused as not whole, and
            // "250" for DelayAfter is refused by its range.
            const bool whole = std::isfinite(number) && number == std::floor(number)
                && std::abs(number) < 1e6;
            const std::string problem = whole ? lineDriverValueProblem(key, int(number))
                                              : "it is not a whole number";
            if (problem.empty())
                value = int(number);
            else
                settings.problems.push_back("[" + section + "] " + lineDriverKeyName(key) + "="
                                            + text + " is refused: " + problem + "; "
                                            + std::to_string(defaultOf(key)) + " is used");
        }
        set(settings, key, value);
    }
    return settings;
}

void writeLineDriverSetting(IniFile &file, int port, LineDriverKey key, int value)
{
    const std::string problem = lineDriverValueProblem(key, value);
    // Checking first means a refused value never reaches the file.
    if (!problem.empty())
        throw ConvertError(std::string(lineDriverKeyName(key)) + "=" + std::to_string(value)
                           + " is refused: " + problem);
    writeNumber(file, lineDriverSection(port), lineDriverKeyName(key), value);
}

} // namespace porvik
