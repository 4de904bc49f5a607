// The hex line parser under fuzzing, against a model written from the rule itself: walk the
// line, skip a separator where a pair would start, take every other two characters as one
// "$xy" hexadecimal number, keep the first 255 bytes. Also: the hex dump of what a line gives
// parses back to the same bytes, whatever separators join the pairs.
#include "fuzz_bytes.h"

#include "app/hex_line.h"
#include "platform/errors.h"

#include <charconv>
#include <cstdint>
#include <optional>

using namespace porvik;

using fuzz::quoted;

namespace {

struct Outcome
{
    std::optional<std::string> bytes;
    std::string error; // the message when bytes is empty
};

Outcome model(const std::string &line)
{
    static const std::string separators = "$ ,;/|";
    std::string out;
    std::size_t i = 0;
    while (i + 1 < line.size()) {
        if (separators.find(line[i]) != std::string::npos) {
            ++i;
            continue;
        }
        const std::string pair = line.substr(i, 2);
        i += 2;
        unsigned value = 0;
        const auto res = std::from_chars(pair.data(), pair.data() + 2, value, 16);
        // from_chars takes no sign and no prefix, so success over both characters means two
        // hex digits.
        if (res.ec != std::errc() || res.ptr != pair.data() + 2)
            return { std::nullopt, "'$" + pair + "' is not a valid integer value" };
        if (out.size() < 255)
            out += char(value);
    }
    return { out, "" };
}

Outcome parsed(const std::string &line)
{
    try {
        return { parseHexLine(line), "" };
    } catch (const porvik::ConvertError &e) {
        return { std::nullopt, e.message() };
    }
}

// The bytes as pairs of hex digits joined by the given separator text.
std::string dump(const std::string &bytes, const std::string &separator, bool lowerCase)
{
    const char *digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
        s += separator;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    const Outcome expected = model(line);
    const Outcome got = parsed(line);
    FUZZ_CHECK(
        got.bytes == expected.bytes && got.error == expected.error,
        "parseHexLine(" + quoted(line) + ") gave "
            + (got.bytes ? quoted(*got.bytes) : "error " + quoted(got.error)) + ", expected "
            + (expected.bytes ? quoted(*expected.bytes) : "error " + quoted(expected.error)));
    if (!got.bytes)
        return 0;
    FUZZ_CHECK(got.bytes->size() <= 255, "more than 255 bytes");

    // The dump read back; the separator text is taken from the line's first byte.
    static const char *const joins[] = { " ", "", "$", ", ", " ; ", "/", "|", "  $" };
    const std::uint8_t pick = size ? data[0] : 0;
    const std::string text = dump(*got.bytes, joins[pick % 8], pick & 8);
    const Outcome again = parsed(text);
    FUZZ_CHECK(again.bytes == got.bytes,
               "the dump " + quoted(text) + " parsed as "
                   + (again.bytes ? quoted(*again.bytes) : "error " + quoted(again.error)));
    return 0;
}
