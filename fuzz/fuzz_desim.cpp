// The keypad register under fuzzing: a sequence of keys (digits, point, backspace, sign, step,
// the four operations with a second register, a value set from outside) never crashes, raises
// only the two arithmetic errors and then leaves the register as it was, keeps the register's
// invariants, and DisplayText always reads back as the value within the decimals it shows.
#include "fuzz_bytes.h"

#include "numpad/desim.h"
#include "values/number_text.h"
#include "platform/errors.h"
#include "platform/locale.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

using namespace porvik;

using fuzz::num;
using fuzz::quoted;

namespace {

struct Snapshot
{
    std::uint64_t bits; // AsFloat, the sign of a zero included
    int decimals;
    int sign;
    std::optional<std::string> text; // none when DisplayText raised
};

std::string without(std::string s, char c)
{
    std::erase(s, c);
    return s;
}

bool int32Range(double v)
{
    const double t = std::trunc(v);
    return t >= -2147483648.0 && t <= 2147483647.0;
}

// DisplayText, which may raise InvalidOperation only for a finished value that decimalsNeeded
// cannot take.
std::optional<std::string> display(const cDesim &r)
{
    try {
        return r.DisplayText();
    } catch (const porvik::InvalidOperation &) {
        FUZZ_CHECK(r.IsFinished() && !int32Range(r.AsFloat()),
                   "DisplayText raised for " + num(r.AsFloat()) + " in state "
                       + std::to_string(r.Decimals()));
        return std::nullopt;
    }
}

Snapshot snapshot(const cDesim &r)
{
    Snapshot s;
    const double v = r.AsFloat();
    std::memcpy(&s.bits, &v, sizeof v);
    s.decimals = r.Decimals();
    s.sign = r.Sign();
    s.text = display(r);
    return s;
}

bool operator==(const Snapshot &a, const Snapshot &b)
{
    return a.bits == b.bits && a.decimals == b.decimals && a.sign == b.sign && a.text == b.text;
}

std::string describe(const cDesim &r)
{
    const auto text = display(r);
    return "register " + num(r.AsFloat()) + " state " + std::to_string(r.Decimals()) + " sign "
        + std::to_string(r.Sign()) + " shows " + (text ? quoted(*text) : "(raised)");
}

// The register's own rules, checked after every key.
void checkInvariants(const cDesim &r, const std::string &key)
{
    const auto ctx = [&] {
        return "after " + key + ": " + describe(r);
    };
    const double v = r.AsFloat();
    FUZZ_CHECK(std::isfinite(v), ctx() + " (value not finite)");
    FUZZ_CHECK(r.Sign() == 1 || (r.Sign() == -1 && v == 0), ctx() + " (sign without a zero)");
    const int d = r.Decimals();
    // A finished value with decimals becomes editable by Backspace even when no point can be
    // typed (max decimals 0): then it stands in state 0.
    FUZZ_CHECK(d >= cDesim::kFinished && d <= std::max(r.MaxDecimals(), 0),
               ctx() + " (state out of range)");

    const auto text = display(r);
    if (!text)
        return;
    std::string t = *text;
    if (r.IsFinished()) {
        FUZZ_CHECK(v != 0 || t.find('-') == std::string::npos,
                   ctx() + " (finished zero with a minus)");
        FUZZ_CHECK(!t.empty() && t.back() >= '0' && t.back() <= '9',
                   ctx() + " (finished value does not end in a digit)");
    }
    if (d == 0) {
        FUZZ_CHECK(!t.empty() && t.back() == '.', ctx() + " (point not shown)");
        t.pop_back(); // always a full stop, which the reader does not take in every locale
    }
    if (t.empty() || t == "-") {
        FUZZ_CHECK(v == 0 && d == cDesim::kEmpty, ctx() + " (empty text for a value)");
        FUZZ_CHECK((t == "-") == (r.Sign() == -1), ctx() + " (pending minus)");
        return;
    }
    // The decimals the text holds: what DisplayText asked formatNumber for.
    int shown = std::max(d, 0);
    if (r.IsFinished()) {
        shown = std::max(decimalsNeeded(v - std::trunc(v)), r.MinDecimals());
        shown = std::max(std::min(shown, r.MaxDecimals()), 0);
    }
    if (shown > 18)
        shown = 2;
    const double read = parseNumber(t);
    const double tol = 0.5 * std::pow(10.0, -shown) * (1 + 1e-9) + 2.3e-16 * std::fabs(v);
    FUZZ_CHECK(std::fabs(read - v) <= tol,
               ctx() + " (text reads back as " + num(read) + ", " + std::to_string(shown)
                   + " decimals)");
}

double decodedValue(fuzz::ByteReader &in)
{
    const std::uint8_t mode = in.byte();
    switch (mode % 4) {
    case 0: {
        const double v = in.rawDouble();
        return std::isfinite(v) ? v : 0;
    }
    case 1:
        return double(std::int32_t(std::uint32_t(in.bytes(4))));
    case 2:
        return double(std::int32_t(std::uint32_t(in.bytes(4)))) / std::pow(10.0, in.byte() % 12);
    default:
        return std::ldexp(double(std::int16_t(in.bytes(2))), int(in.byte() % 64) - 20);
    }
}

// The text a digit typed onto `before` must show: the digit appended, a lone zero replaced,
// a finished value replaced by a new number (which takes over a pending minus). Thousand
// separators are left out of both texts; the point just typed becomes the locale's separator.
std::string typedText(const Snapshot &before, int digit)
{
    const std::string d(1, char('0' + digit));
    if (before.decimals == cDesim::kFinished)
        return (before.sign < 0 ? "-" : "") + d;
    std::string t = without(*before.text, porvik::thousandSeparator());
    if (before.decimals == 0) {
        t.pop_back();
        t += porvik::decimalSeparator();
    }
    if (before.decimals < 0 && (t == "0" || t == "-0"))
        t.pop_back();
    return t + d;
}

int digitCount(const std::string &t)
{
    int n = 0;
    for (char c : t)
        n += c >= '0' && c <= '9';
    return n;
}

// One key on register r (the other register is o). Returns its name for the messages.
// `typed` says that r's value is what its digits show, as typing keeps it (CopyValue brings in
// any value); then a digit typed or a decimal removed must change the text by that digit.
std::string press(fuzz::ByteReader &in, cDesim &r, cDesim &o, bool &typed)
{
    const std::uint8_t key = in.byte();
    const int kind = key % 16;
    const Snapshot before = snapshot(r);
    std::string name;
    try {
        if (kind <= 9) {
            name = "AddDigit(" + std::to_string(kind) + ")";
            r.AddDigit(kind);
            const bool ignored = before.decimals >= 0 && before.decimals >= r.MaxDecimals();
            if (ignored)
                FUZZ_CHECK(snapshot(r) == before,
                           name + " past the last decimal changed " + describe(r));
            if (before.decimals == cDesim::kFinished)
                typed = true;
            // Thirteen digits keep the sum of the digits' rounding far below the last one;
            // past 18 decimals formatNumber writes 2.
            if (!ignored && typed && before.text && before.text->find('E') == std::string::npos
                && digitCount(*before.text) < 13 && r.Decimals() <= 18) {
                const std::string expected = typedText(before, kind);
                FUZZ_CHECK(without(r.DisplayText(), porvik::thousandSeparator()) == expected,
                           name + " on " + quoted(*before.text) + " gave " + describe(r)
                               + ", expected " + quoted(expected));
            }
            FUZZ_CHECK(r.Decimals() >= cDesim::kInteger,
                       name + " left state " + std::to_string(r.Decimals()));
        } else if (kind == 10) {
            name = "DecimalPoint";
            r.DecimalPoint();
            // A finished value stays and gets decimals added: typed digits only when whole.
            if (before.decimals == cDesim::kFinished)
                typed = r.AsFloat() == std::trunc(r.AsFloat());
        } else if (kind == 11) {
            name = "Backspace";
            if (!r.Backspace())
                FUZZ_CHECK(snapshot(r) == before,
                           "Backspace returned false but changed " + describe(r));
            else if (before.decimals == cDesim::kFinished)
                typed = true; // the value is now what its text shows
            else if (typed && before.decimals >= 1 && before.decimals <= 18) {
                // The last decimal goes; with none left the point shows as a full stop.
                std::string expected = before.text->substr(0, before.text->size() - 1);
                if (before.decimals == 1)
                    expected.back() = '.';
                FUZZ_CHECK(r.DisplayText() == expected,
                           "Backspace on " + quoted(*before.text) + " gave " + describe(r));
            }
        } else if (kind == 12) {
            name = "ToggleSign";
            r.ToggleSign();
            FUZZ_CHECK(r.Decimals() == before.decimals, name + " changed the state");
        } else if (kind == 13) {
            const double delta = key & 0x10 ? 1 : -1;
            name = "Increment(" + num(delta) + ")";
            r.Increment(delta);
            FUZZ_CHECK(r.Decimals() == before.decimals, name + " changed the state");
        } else if (kind == 14) {
            static const char ops[] = { '+', '-', '*', 'x', '/', '=', 'a', 'c' };
            const char op = ops[(key >> 4) % 8];
            const bool swapped = key & 0x80;
            const cDesim &a = swapped ? o : r;
            const cDesim &b = swapped ? r : o;
            name = std::string("Calculate('") + op + "') of " + num(a.AsFloat()) + " and "
                + num(b.AsFloat());
            if (op == 'a') {
                name = "AssignValue";
                r.AssignValue(o);
                typed = true;
                FUZZ_CHECK(r.IsFinished(), name + " did not finish");
            } else if (op == 'c') {
                name = "CopyValue";
                r.CopyValue(o);
                typed = r.IsFinished();
                FUZZ_CHECK(r.Decimals() == before.decimals, name + " changed the state");
            } else {
                FUZZ_CHECK(cDesim::IsOperator(op) == (op != '='), name + " (IsOperator)");
                r.Calculate(op, a, b);
                typed = typed || op != '=';
                if (op == '=')
                    FUZZ_CHECK(snapshot(r) == before, name + " changed the register");
                else
                    FUZZ_CHECK(r.IsFinished(), name + " did not finish");
            }
        } else {
            const double v = decodedValue(in);
            name = "SetValue(" + num(v) + ")";
            r.setValue(v);
            typed = true;
            FUZZ_CHECK(r.IsFinished() && r.AsFloat() == v, name + " gave " + describe(r));
        }
    } catch (const porvik::InvalidOperation &) {
        FUZZ_CHECK(kind == 11, name + " raised EInvalidOp");
        FUZZ_CHECK(snapshot(r) == before, name + " raised and changed " + describe(r));
    } catch (const porvik::OverflowError &) {
        FUZZ_CHECK(kind <= 9 || kind == 13 || kind == 14, name + " raised EOverflow");
        FUZZ_CHECK(snapshot(r) == before, name + " raised and changed " + describe(r));
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ByteReader in(data, size);
    const std::uint8_t setup = in.byte();
    const bool commaDecimal = setup & 1;
    porvik::ScopedSeparators separators(commaDecimal ? ',' : '.', commaDecimal ? '\xA0' : ',');
    const int minDecimals = (setup >> 1) % 4 - 1;
    const int maxDecimals = (setup >> 3) % 21;
    const bool cleared = setup & 0x80;

    cDesim a(minDecimals, decodedValue(in), -1000, 1000, maxDecimals);
    cDesim b(0, decodedValue(in), 0, 100, 6);
    if (cleared)
        a.Clear();
    checkInvariants(a, "construction");
    checkInvariants(b, "construction");

    bool typedA = true;
    bool typedB = true;
    while (!in.empty()) {
        const bool onB = in.byte() & 1;
        cDesim &r = onB ? b : a;
        const std::string key = press(in, r, onB ? a : b, onB ? typedB : typedA);
        checkInvariants(r, key);
    }
    return 0;
}
