// Where the settings file lies and how numbers are read from and written to it.
#pragma once

#include "platform/ini_file.h"

#include <optional>
#include <string>

namespace porvik {

// The folder under the user's settings folder (~/.config) where the settings file goes when
// it can go nowhere else.
inline constexpr const char *kSettingsFolderName = "porvik";

// The settings file for a control's IniName: empty gives the executable's name with ".ini";
// a name is looked for in the working directory, then beside the executable, and goes there
// when that folder is writable; otherwise it lies in the user's settings folder
// ($XDG_CONFIG_HOME/porvik, by default ~/.config/porvik). Beside the executable only counts
// for a copy in a folder of the user's own (a build tree, an unpacked archive): an installed
// program (a folder the user does not own, a system program folder such as /usr/bin, or a
// tree with share/porvik beside bin) keeps its settings in the user's folder, also when root
// runs it. "-" gives an empty path, no file.
std::string settingsFilePath(const std::string &name);
// The file at settingsFilePath(name), ready for a write: the user's settings folder is made
// when the file lies there and the folder is missing.
IniFile settingsFileForWriting(const std::string &name);

// Stored numbers mean the same number under every locale: they are written without thousand
// grouping, which no reader has to guess at, and keep the locale's decimal separator.
std::string storedNumberText(double value, int decimals);

// What a stored number is known to be when it is read back.
enum class StoredNumber {
    Any,
    // Kept with no decimals: a "," or "." before groups of exactly three digits ("19,200",
    // "1.234.567") can only be thousand grouping, written by whichever locale wrote the file.
    Whole,
};

// The number in stored text, or fallback when it holds none. Reads what parseNumberOr reads,
// and the locale's own thousand separator where it groups the integer part in threes, as
// earlier versions wrote it (a full stop in German-style locales).
double parseStoredNumber(const std::string &text, StoredNumber kind, double fallback);
double readNumber(const IniFile &file, const std::string &section, const std::string &key,
                  double fallback, StoredNumber kind = StoredNumber::Any);
// Writes the value with the decimals it needs, as storedNumberText. Raises SettingsWriteError
// when the file cannot be written, InvalidOperation outside the 32-bit range.
void writeNumber(IniFile &file, const std::string &section, const std::string &key, double value);

// The file a persistent control writes its value to: none when its section is "-" or its
// IniName is "-".
std::optional<IniFile> controlFileForWriting(const std::string &iniName,
                                             const std::string &iniSection);

} // namespace porvik
