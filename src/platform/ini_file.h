// IniFile: the Windows private-profile (INI) format, read and written in place, one
// open-read-or-write-close per call, nothing cached. Files move between this program and
// Windows programs unchanged: every byte outside the edited line is kept. The file is
// replaced whole through AtomicFile (atomic_file.h).
#pragma once

#include <string>

namespace porvik {

class IniFile
{
public:
    explicit IniFile(std::string path);
    const std::string &fileName() const { return m_fileName; }

    // The value (at most 1023 bytes, outer quotes removed), or def when the file, section or
    // key is missing or the file cannot be read.
    std::string readString(const std::string &section, const std::string &key,
                           const std::string &def) const;
    // Replaces or adds the key. Atomic: the file is either the old or the new content.
    // Raises SettingsWriteError ("Unable to write to %s") on any failure, the old file intact.
    void writeString(const std::string &section, const std::string &key, const std::string &value);

private:
    std::string m_fileName;
};

} // namespace porvik
