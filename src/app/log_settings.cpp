/*
 * Reads the three keys of the [Log] section into a LogSettings in one pass, and writes each key
 * back on its own; every write opens the settings file for writing again.
 */
#include "app/log_settings.h"

#include "values/settings.h"

namespace porvik {

namespace {

constexpr const char *kSection = "Log";

} // namespace

LogSettings readLogSettings()
{
    const IniFile file(settingsFilePath(""));
    LogSettings settings;
    // A missing File key gives an empty path, which the caller takes as no log file.
    settings.file = file.readString(kSection, "File", "");
    // As a stored check box reads: any number above 0 is on.
    settings.debugLines = readNumber(file, kSection, "Debug", 0) > 0;
    settings.frameGap = file.readString(kSection, "FrameGap", "");
    return settings;
}

void writeLogFileSetting(const std::string &path)
{
    IniFile file = settingsFileForWriting("");
    file.writeString(kSection, "File", path);
}

void writeFrameGapSetting(const std::string &ms)
{
    IniFile file = settingsFileForWriting("");
    file.writeString(kSection, "FrameGap", ms);
}

void writeDebugLinesSetting(bool on)
{
    IniFile file = settingsFileForWriting("");
    writeNumber(file, kSection, "Debug", on ? 1 : 0);
}

} // namespace porvik
