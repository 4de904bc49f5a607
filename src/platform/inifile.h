// TIniFile: the Windows private-profile (INI) format, read and written in place, one
// open-read-or-write-close per call, nothing cached. Files move between this program and
// Windows programs unchanged: every byte outside the edited line is kept.
#pragma once

#include <string>

class TIniFile
{
public:
    explicit TIniFile(std::string path);
    const std::string &FileName() const { return FFileName; }

    // The value (at most 1023 bytes, outer quotes removed), or def when the file, section or
    // key is missing or the file cannot be read.
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &def) const;
    // Replaces or adds the key. Atomic: the file is either the old or the new content.
    // Raises EIniFileError ("Unable to write to %s") on any failure, the old file intact.
    void WriteString(const std::string &section, const std::string &key, const std::string &value);

private:
    std::string FFileName;
};
