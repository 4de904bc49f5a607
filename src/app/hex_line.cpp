/*
 * Reads pairs of hex digits into bytes, skipping separators one character at a time.
 */
#include "app/hex_line.h"

#include "platform/errors.h"

namespace porvik {

namespace {

constexpr std::size_t kMaxBytes = 255;

bool isSeparator(char c)
{
    return c == '$' || c == ' ' || c == ',' || c == ';' || c == '/' || c == '|';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string parseHexLine(const std::string &line)
{
    std::string out;
    std::size_t i = 0;
    // The loop needs two characters left, so a single trailing character is never read: "0A5"
    // gives the one byte 0x0A.
    while (i + 1 < line.size()) {
        if (isSeparator(line[i])) {
            ++i;
            continue;
        }
        const int high = hexDigit(line[i]);
        const int low = hexDigit(line[i + 1]);
        if (high < 0 || low < 0)
            throw ConvertError::invalidInteger("$" + line.substr(i, 2));
        i += 2;
        // Pairs past the 255th are still parsed, so a bad pair later in the line still raises.
        if (out.size() < kMaxBytes)
            out += char(high * 16 + low);
    }
    return out;
}

} // namespace porvik
