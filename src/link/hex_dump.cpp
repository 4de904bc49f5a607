/*
 * Both functions index a table of sixteen digits by the high and the low nibble of each byte, and
 * hexDump leaves a blank after the last byte too.
 */
#include "link/hex_dump.h"

namespace porvik {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

std::string byteToHex(uint8_t value)
{
    return { kHexDigits[value >> 4], kHexDigits[value & 0x0F] };
}

std::string hexDump(const std::string &text)
{
    std::string dump;
    // Three characters for each byte: two digits and a blank.
    dump.reserve(3 * text.size());
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        dump += kHexDigits[byte >> 4];
        dump += kHexDigits[byte & 0x0F];
        dump += ' ';
    }
    return dump;
}

} // namespace porvik
