// Whole files as byte strings for tests: settings files are written and checked byte for byte,
// so nothing may translate line ends or stop at a NUL.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace porvik::test {

inline void putFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Empty when the file cannot be read.
inline std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

} // namespace porvik::test
