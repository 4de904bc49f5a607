// Number text under fuzzing: reading any bytes never fails and gives a finite number or the
// default, and a number written by formatNumber reads back within the rounding of its decimals.
#include "fuzz_bytes.h"

#include "platform/errors.h"
#include "platform/locale.h"
#include "values/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace porvik;

using fuzz::num;
using fuzz::quoted;

namespace {

bool sameReading(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

void checkReading(const std::string &text)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double r = parseNumberOr(text, nan);
    FUZZ_CHECK(std::isnan(r) || std::isfinite(r),
               "parseNumberOr gave " + num(r) + " for " + quoted(text));
    // The default only ever stands for "no number"; it never leaks into a value.
    const double r7 = parseNumberOr(text, 7.0);
    FUZZ_CHECK(std::isnan(r) ? r7 == 7.0 : r7 == r,
               "parseNumberOr depends on its default for " + quoted(text));
    FUZZ_CHECK(parseNumber(text) == (std::isnan(r) ? 0.0 : r),
               "parseNumber differs for " + quoted(text));

    const std::string clean = cleanNumberText(text);
    const bool commaKept = porvik::decimalSeparator() == ',';
    for (char c : clean)
        FUZZ_CHECK(c != ' ' && c != '\xA0' && (commaKept || c != ','),
                   "cleanNumberText left a separator in " + quoted(clean));
    FUZZ_CHECK(sameReading(parseNumberOr(clean, nan), r),
               "reading the cleaned text differs for " + quoted(text));
}

// The decimals formatNumber actually writes for a requested count.
int writtenDecimals(int decimals)
{
    const int d = std::max(decimals, 0);
    return d > 18 ? 2 : d;
}

// The decimal exponent of |v| in its 18-significant-digit expansion.
int expansionExponent(double v)
{
    char buf[64];
    const auto res
        = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 17);
    const std::string s(buf, res.ptr);
    return std::stoi(s.substr(s.find('e') + 1));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Fixed notation: [-] the integer digits in groups of three joined by the thousand separator
// (no leading zero), then the decimal separator and exactly `decimals` digits when decimals > 0.
bool wellFormedFixed(const std::string &t, int decimals)
{
    const std::size_t start = !t.empty() && t[0] == '-' ? 1 : 0;
    const std::size_t point = t.find(porvik::decimalSeparator(), start);
    const std::string intPart = t.substr(start, point - start);
    std::string digits;
    std::size_t group = 0;
    bool first = true;
    for (char c : intPart) {
        if (c == porvik::thousandSeparator()) {
            if (group == 0 || group > 3 || (!first && group != 3))
                return false;
            first = false;
            group = 0;
        } else if (isDigit(c)) {
            digits += c;
            ++group;
        } else {
            return false;
        }
    }
    if (group == 0 || group > 3 || (!first && group != 3))
        return false;
    if (digits.size() > 1 && digits[0] == '0')
        return false;
    if (decimals == 0)
        return point == std::string::npos;
    if (point == std::string::npos || t.size() - point - 1 != std::size_t(decimals))
        return false;
    for (std::size_t i = point + 1; i < t.size(); ++i)
        if (!isDigit(t[i]))
            return false;
    return true;
}

// formatNumber(v, decimals) read back. Fixed text is v rounded to the decimals written, by way
// of its 18-digit expansion, so it reads back within half a unit of the last decimal plus
// the expansion's and the reader's own rounding; when the decimals reach every digit of the
// expansion (and always in scientific notation, which keeps all 18 digits) it reads back as
// exactly v, since 17 significant digits already identify a double.
void checkWritten(double v, int decimals, const char *what)
{
    const std::string t = formatNumber(v, decimals);
    const double w = parseNumber(t);
    const int written = writtenDecimals(decimals);
    const auto ctx = [&] {
        return std::string(what) + ": formatNumber(" + num(v) + ", " + std::to_string(decimals)
            + ") = " + quoted(t) + " reads back as " + num(w);
    };
    FUZZ_CHECK(!t.empty() && (t[0] == '-') == (v < 0), ctx() + " (sign)");
    if (t.find('E') != std::string::npos) {
        FUZZ_CHECK(std::fabs(v) >= 9.99e17, ctx() + " (scientific below 10^18)");
        FUZZ_CHECK(w == v, ctx() + " (scientific not exact)");
        return;
    }
    FUZZ_CHECK(wellFormedFixed(t, written), ctx() + " (malformed)");
    const int e10 = expansionExponent(v);
    if (v == 0 || written >= 17 - e10) {
        FUZZ_CHECK(w == v, ctx() + " (all 18 digits written, not exact)");
        return;
    }
    const double tol = 0.5 * std::pow(10.0, -written) * (1 + 1e-9) + 2.3e-16 * std::fabs(v);
    FUZZ_CHECK(std::fabs(w - v) <= tol, ctx() + " (off by more than the rounding)");
}

bool int32Range(double v)
{
    const double t = std::trunc(v);
    return std::isfinite(v) && t >= -2147483648.0 && t <= 2147483647.0;
}

// decimalsNeeded(v): defined exactly for the values whose integer part fits a signed 32-bit
// integer, -1 for whole numbers; the count it gives writes v within its rounding.
int checkDecimalsNeeded(double v)
{
    int d = 0;
    bool raised = false;
    try {
        d = decimalsNeeded(v);
    } catch (const porvik::InvalidOperation &) {
        raised = true;
    }
    FUZZ_CHECK(raised == !int32Range(v),
               "decimalsNeeded(" + num(v) + (raised ? ") raised" : ") did not raise"));
    if (raised)
        return std::numeric_limits<int>::min();
    FUZZ_CHECK(d >= -1, "decimalsNeeded(" + num(v) + ") = " + std::to_string(d));
    FUZZ_CHECK(v != std::trunc(v) || d == -1,
               "decimalsNeeded of the whole number " + num(v) + " = " + std::to_string(d));
    checkWritten(v, d, "decimalsNeeded");
    return d;
}

// A decimal with at most 15 significant digits: its double is written by way of
// decimalsNeeded with at least its own decimals (the 15-digit fraction either shows them
// exactly or adds digits of binary noise), and with exactly its own decimals it reads back
// as the very same double. Fractions below 0.0001 are excluded: there decimalsNeeded counts
// only the leading zeros and the first digit.
void checkShortDecimal(fuzz::ByteReader &in)
{
    static const std::uint64_t pow10[] = { 1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull };
    const bool negative = in.byte() & 1;
    const int digitCount = 1 + in.byte() % 15;
    const int decimals = in.byte() % 16;
    const std::uint64_t mantissa = in.bytes(7) % pow10[digitCount];
    std::string digits = std::to_string(mantissa);
    if (int(digits.size()) <= decimals)
        digits.insert(0, std::size_t(decimals + 1) - digits.size(), '0');
    const std::string intDigits = digits.substr(0, digits.size() - std::size_t(decimals));
    std::string fracDigits = digits.substr(intDigits.size());
    fracDigits.erase(fracDigits.find_last_not_of('0') + 1);
    const std::string text = (negative ? "-" : "") + intDigits + "." + fracDigits + "0";
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (!int32Range(v))
        return;
    if (!fracDigits.empty() && fracDigits.substr(0, 4) == "0000")
        return;

    const int k = fracDigits.empty() ? -1 : int(fracDigits.size());
    const int d = decimalsNeeded(v);
    const auto ctx = [&] {
        return "decimalsNeeded(" + text + ") = " + std::to_string(d);
    };
    FUZZ_CHECK(d >= k, ctx() + ", fewer than its decimals");
    if (d == k)
        FUZZ_CHECK(parseNumber(formatNumber(v, d)) == v,
                   ctx() + ", written text not exact: " + quoted(formatNumber(v, d)));
}

double decodedNumber(fuzz::ByteReader &in, std::uint8_t mode)
{
    switch (mode % 4) {
    case 0:
        return in.rawDouble();
    case 1: {
        const double whole = double(std::int32_t(std::uint32_t(in.bytes(4))));
        return whole + double(in.bytes(7)) / 72057594037927936.0; // 2^56
    }
    default: {
        // The borders of the 32-bit range and a little fraction either side.
        static const double borders[]
            = { 2147483647.0, -2147483648.0, 2147483648.0, -2147483649.0, 0.0, 1.0, -1.0 };
        const double base = borders[in.byte() % 7];
        return base + (int(in.byte()) - 128) / 256.0 * std::pow(2.0, -int(in.byte() % 40));
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ByteReader in(data, size);
    const std::uint8_t selector = in.byte();
    const bool commaDecimal = selector & 1;
    porvik::ScopedSeparators separators(commaDecimal ? ',' : '.', commaDecimal ? '\xA0' : ',');

    checkReading(std::string(reinterpret_cast<const char *>(data), size).substr(size ? 1 : 0));

    const std::uint8_t mode = in.byte();
    if (mode % 4 == 3) {
        checkShortDecimal(in);
        return 0;
    }
    const double v = decodedNumber(in, mode);
    if (!std::isfinite(v)) {
        FUZZ_CHECK(!int32Range(v), "non-finite in range");
        checkDecimalsNeeded(v);
        return 0;
    }
    checkWritten(v, static_cast<std::int8_t>(in.byte()), "any count");
    checkDecimalsNeeded(v);
    return 0;
}
