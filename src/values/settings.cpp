#include "values/settings.h"

#include "platform/exe_path.h"
#include "values/number_text.h"

#include <sys/stat.h>

namespace porvik {

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr const char *kWorkDirPrefix = ".\\";
#else
constexpr char kPathSeparator = '/';
constexpr const char *kWorkDirPrefix = "./";
#endif

// A name has an extension when a "." appears with no ":" after it.
std::size_t extensionDot(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find(':', dot) != std::string::npos)
        return std::string::npos;
    return dot;
}

bool fileExists(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

std::string settingsFilePath(const std::string &name)
{
    if (name.find(kPathSeparator) != std::string::npos)
        return name;
    if (name == "-")
        return {};

    const std::string exe = executablePath();
    const std::size_t slash = exe.rfind(kPathSeparator);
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
    const std::string local = kWorkDirPrefix + file;
    if (fileExists(local))
        return local;
    return exeDir + file;
}

double readNumber(const IniFile &file, const std::string &section, const std::string &key,
                  double fallback)
{
    return parseNumberOr(file.readString(section, key, std::string()), fallback);
}

void writeNumber(IniFile &file, const std::string &section, const std::string &key, double value)
{
    const int decimals = decimalsNeeded(value);
    file.writeString(section, key, formatNumber(value, decimals));
}

std::optional<IniFile> controlFileForWriting(const std::string &iniName,
                                             const std::string &iniSection)
{
    if (iniSection == "-")
        return std::nullopt;
    const std::string path = settingsFilePath(iniName);
    // IniName "-" names no file: nothing to write to.
    if (path.empty())
        return std::nullopt;
    return IniFile(path);
}

} // namespace porvik
