// The session log's settings in the settings file, section [Log]: File, the log file's path
// (empty or missing: none), and Debug, 1 while the link's per-transfer debug lines go into the
// log. Read once at start-up and written when the user changes them in the log window.
#pragma once

#include <string>

namespace porvik {

struct LogSettings
{
    std::string file;
    bool debugLines = false;
    // FrameGap: the frames view's frame gap in milliseconds, as typed; empty for the default.
    std::string frameGap;
};

LogSettings readLogSettings();
// Raise SettingsWriteError when the settings file cannot be written.
void writeLogFileSetting(const std::string &path);
void writeDebugLinesSetting(bool on);
void writeFrameGapSetting(const std::string &ms);

} // namespace porvik
