// Bytes written as numbers: bytesOf({ 0x01, 0x03, 0xFF }).
#pragma once

#include <initializer_list>
#include <string>

namespace porvik::test {

inline std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

} // namespace porvik::test
