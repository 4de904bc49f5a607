#include "values/settings.h"

#include "platform/exe_path.h"
#include "platform/file_paths.h"
#include "platform/locale.h"
#include "values/number_text.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace porvik {

namespace {

// A name has an extension when a "." appears with no ":" after it.
std::size_t extensionDot(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find(':', dot) != std::string::npos)
        return std::string::npos;
    return dot;
}

constexpr char kNoBreakSpace = '\xA0';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One to three digits, then at least one separator with exactly three digits after it.
bool isGroupedInThrees(std::string_view digits, char separator)
{
    std::size_t pos = 0;
    while (pos < digits.size() && isDigit(digits[pos]))
        ++pos;
    if (pos == 0 || pos > 3 || pos == digits.size())
        return false;
    while (pos < digits.size()) {
        if (digits.size() - pos < 4 || digits[pos] != separator || !isDigit(digits[pos + 1])
            || !isDigit(digits[pos + 2]) || !isDigit(digits[pos + 3]))
            return false;
        pos += 4;
    }
    return true;
}

// An installation for every user: a folder the user does not own, or one with the program's
// data folder beside it, as `cmake --install` and the package lay it out (bin/porvik and
// share/porvik/), where root owns both and ownership cannot tell.
bool isInstalledIn(const std::string &exeFolder)
{
    if (!isUsersOwnFolder(exeFolder))
        return true;
    std::error_code error;
    return std::filesystem::is_directory(
        std::filesystem::path(exeFolder) / ".." / "share" / kSettingsFolderName, error);
}

} // namespace

std::string settingsFilePath(const std::string &name)
{
    if (hasFolderPart(name))
        return name;
    if (name == "-")
        return {};

    const std::string exe = executablePath();
    const std::size_t slash = exe.rfind(pathSeparator());
    const std::string exeDir
        = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);

    std::string file = name;
    if (file.empty()) {
        file = exe.substr(exeDir.size());
        const std::size_t dot = extensionDot(file);
        if (dot != std::string::npos)
            file.erase(dot);
    }
    if (extensionDot(file) == std::string::npos)
        file += ".ini";

    // Tested on every call: a file put into the working directory takes over at once.
    const std::string local = inWorkingDirectory(file);
    if (isFile(local))
        return local;
    // A copy in a folder of the user's own keeps its file beside itself wherever a file there
    // can be read or written. An installed program never does, also when root runs it: a file
    // beside it would be read by every user and be writable by none of them.
    const std::string beside = exeDir + file;
    const std::string folder = exeDir.empty() ? inWorkingDirectory("") : exeDir;
    if (!isInstalledIn(folder) && (isFile(beside) || isWritableFolder(folder)))
        return beside;
    const std::string user = userSettingsFolder(kSettingsFolderName);
    if (user.empty())
        return beside;
    return user + pathSeparator() + file;
}

IniFile settingsFileForWriting(const std::string &name)
{
    const std::string path = settingsFilePath(name);
    // The user's own folder is made at the first write; a missing folder elsewhere is the
    // user's to make, and the write fails.
    const std::string user = userSettingsFolder(kSettingsFolderName);
    const std::size_t slash = path.rfind(pathSeparator());
    if (!user.empty() && slash != std::string::npos && path.substr(0, slash) == user)
        makeFolders(user);
    return IniFile(path);
}

std::string storedNumberText(double value, int decimals)
{
    return formatNumber(value, decimals, Grouping::None);
}

double parseStoredNumber(const std::string &text, StoredNumber kind, double fallback)
{
    std::string t;
    t.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != kNoBreakSpace)
            t += c;
    const std::size_t start = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;

    if (kind == StoredNumber::Whole) {
        for (const char separator : { ',', '.' }) {
            if (isGroupedInThrees(std::string_view(t).substr(start), separator)) {
                std::erase(t, separator);
                return parseNumberOr(t, fallback);
            }
        }
    }

    const char thousand = thousandSeparator();
    if (thousand != decimalSeparator()) {
        std::size_t end = start;
        while (end < t.size() && t[end] != decimalSeparator() && t[end] != 'E' && t[end] != 'e')
            ++end;
        if (isGroupedInThrees(std::string_view(t).substr(start, end - start), thousand))
            t.erase(std::remove(t.begin() + static_cast<std::ptrdiff_t>(start),
                                t.begin() + static_cast<std::ptrdiff_t>(end), thousand),
                    t.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return parseNumberOr(t, fallback);
}

double readNumber(const IniFile &file, const std::string &section, const std::string &key,
                  double fallback, StoredNumber kind)
{
    return parseStoredNumber(file.readString(section, key, std::string()), kind, fallback);
}

void writeNumber(IniFile &file, const std::string &section, const std::string &key, double value)
{
    const int decimals = decimalsNeeded(value);
    file.writeString(section, key, storedNumberText(value, decimals));
}

std::optional<IniFile> controlFileForWriting(const std::string &iniName,
                                             const std::string &iniSection)
{
    if (iniSection == "-")
        return std::nullopt;
    // IniName "-" names no file: nothing to write to.
    if (settingsFilePath(iniName).empty())
        return std::nullopt;
    return settingsFileForWriting(iniName);
}

} // namespace porvik
