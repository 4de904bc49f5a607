// Bytes as hexadecimal text, as the hex pane and the link's diagnostics show them.
#pragma once

#include <cstdint>
#include <string>

namespace porvik {

// Two upper-case hexadecimal digits.
std::string byteToHex(uint8_t value);
// Each byte as byteToHex and one blank: "4B 69 73 73 61 ".
std::string hexDump(const std::string &text);

} // namespace porvik
