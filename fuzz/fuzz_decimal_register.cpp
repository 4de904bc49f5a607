// The keypad register under fuzzing: a sequence of keys (digits, point, backspace, sign, step,
// the four operations with a second register, a value set from outside) never crashes, raises
// only the two arithmetic errors and then leaves the register as it was, keeps the register's
// invariants, and displayText always reads back as the value within the decimals it shows.
#include "fuzz_bytes.h"

#include "numpad/decimal_register.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "values/number_text.h"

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
    std::uint64_t bits; // value(), the sign of a zero included
    int decimals;
    int sign;
    std::optional<std::string> text; // none when displayText raised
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

// displayText, which may raise InvalidOperation only for a finished value that decimalsNeeded
// cannot take.
std::optional<std::string> display(const DecimalRegister &r)
{
    try {
        return r.displayText();
    } catch (const porvik::InvalidOperation &) {
        FUZZ_CHECK(r.isFinished() && !int32Range(r.value()),
                   "displayText raised for " + num(r.value()) + " in state "
                       + std::to_string(r.decimals()));
        return std::nullopt;
    }
}

Snapshot snapshot(const DecimalRegister &r)
{
    Snapshot s;
    const double v = r.value();
    std::memcpy(&s.bits, &v, sizeof v);
    s.decimals = r.decimals();
    s.sign = r.sign();
    s.text = display(r);
    return s;
}

bool operator==(const Snapshot &a, const Snapshot &b)
{
    return a.bits == b.bits && a.decimals == b.decimals && a.sign == b.sign && a.text == b.text;
}

std::string describe(const DecimalRegister &r)
{
    const auto text = display(r);
    return "register " + num(r.value()) + " state " + std::to_string(r.decimals()) + " sign "
        + std::to_string(r.sign()) + " shows " + (text ? quoted(*text) : "(raised)");
}

// The register's own rules, checked after every key.
void checkInvariants(const DecimalRegister &r, const std::string &key)
{
    const auto ctx = [&] {
        return "after " + key + ": " + describe(r);
    };
    const double v = r.value();
    FUZZ_CHECK(std::isfinite(v), ctx() + " (value not finite)");
    FUZZ_CHECK(r.sign() == 1 || (r.sign() == -1 && v == 0), ctx() + " (sign without a zero)");
    const int d = r.decimals();
    // A finished value with decimals becomes editable by backspace even when no point can be
    // typed (max decimals 0): then it stands in state 0.
    FUZZ_CHECK(d >= DecimalRegister::kFinished && d <= std::max(r.maxDecimals(), 0),
               ctx() + " (state out of range)");

    const auto text = display(r);
    if (!text)
        return;
    std::string t = *text;
    if (r.isFinished()) {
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
        FUZZ_CHECK(v == 0 && d == DecimalRegister::kEmpty, ctx() + " (empty text for a value)");
        FUZZ_CHECK((t == "-") == (r.sign() == -1), ctx() + " (pending minus)");
        return;
    }
    // The decimals the text holds: what displayText asked formatNumber for.
    int shown = std::max(d, 0);
    if (r.isFinished()) {
        shown = std::max(decimalsNeeded(v - std::trunc(v)), r.minDecimals());
        shown = std::max(std::min(shown, r.maxDecimals()), 0);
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
    if (before.decimals == DecimalRegister::kFinished)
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
std::string press(fuzz::ByteReader &in, DecimalRegister &r, DecimalRegister &o, bool &typed)
{
    const std::uint8_t key = in.byte();
    const int kind = key % 16;
    const Snapshot before = snapshot(r);
    std::string name;
    try {
        if (kind <= 9) {
            name = "addDigit(" + std::to_string(kind) + ")";
            r.addDigit(kind);
            const bool ignored = before.decimals >= 0 && before.decimals >= r.maxDecimals();
            if (ignored)
                FUZZ_CHECK(snapshot(r) == before,
                           name + " past the last decimal changed " + describe(r));
            if (before.decimals == DecimalRegister::kFinished)
                typed = true;
            // Thirteen digits keep the sum of the digits' rounding far below the last one;
            // past 18 decimals formatNumber writes 2.
            if (!ignored && typed && before.text && before.text->find('E') == std::string::npos
                && digitCount(*before.text) < 13 && r.decimals() <= 18) {
                const std::string expected = typedText(before, kind);
                FUZZ_CHECK(without(r.displayText(), porvik::thousandSeparator()) == expected,
                           name + " on " + quoted(*before.text) + " gave " + describe(r)
                               + ", expected " + quoted(expected));
            }
            FUZZ_CHECK(r.decimals() >= DecimalRegister::kInteger,
                       name + " left state " + std::to_string(r.decimals()));
        } else if (kind == 10) {
            name = "decimalPoint";
            r.decimalPoint();
            // A finished value stays and gets decimals added: typed digits only when whole.
            if (before.decimals == DecimalRegister::kFinished)
                typed = r.value() == std::trunc(r.value());
        } else if (kind == 11) {
            name = "backspace";
            if (!r.backspace())
                FUZZ_CHECK(snapshot(r) == before,
                           "backspace returned false but changed " + describe(r));
            else if (before.decimals == DecimalRegister::kFinished)
                typed = true; // the value is now what its text shows
            else if (typed && before.decimals >= 1 && before.decimals <= 18) {
                // The last decimal goes; with none left the point shows as a full stop.
                std::string expected = before.text->substr(0, before.text->size() - 1);
                if (before.decimals == 1)
                    expected.back() = '.';
                FUZZ_CHECK(r.displayText() == expected,
                           "backspace on " + quoted(*before.text) + " gave " + describe(r));
            }
        } else if (kind == 12) {
            name = "toggleSign";
            r.toggleSign();
            FUZZ_CHECK(r.decimals() == before.decimals, name + " changed the state");
        } else if (kind == 13) {
            const double delta = key & 0x10 ? 1 : -1;
            name = "increment(" + num(delta) + ")";
            r.increment(delta);
            FUZZ_CHECK(r.decimals() == before.decimals, name + " changed the state");
        } else if (kind == 14) {
            static const char ops[] = { '+', '-', '*', 'x', '/', '=', 'a', 'c' };
            const char op = ops[(key >> 4) % 8];
            const bool swapped = key & 0x80;
            const DecimalRegister &a = swapped ? o : r;
            const DecimalRegister &b = swapped ? r : o;
            name = std::string("calculate('") + op + "') of " + num(a.value()) + " and "
                + num(b.value());
            if (op == 'a') {
                name = "AssignValue";
                r.assignValue(o);
                typed = true;
                FUZZ_CHECK(r.isFinished(), name + " did not finish");
            } else if (op == 'c') {
                name = "CopyValue";
                r.copyValue(o);
                typed = r.isFinished();
                FUZZ_CHECK(r.decimals() == before.decimals, name + " changed the state");
            } else {
                FUZZ_CHECK(DecimalRegister::isOperator(op) == (op != '='), name + " (IsOperator)");
                r.calculate(op, a, b);
                typed = typed || op != '=';
                if (op == '=')
                    FUZZ_CHECK(snapshot(r) == before, name + " changed the register");
                else
                    FUZZ_CHECK(r.isFinished(), name + " did not finish");
            }
        } else {
            const double v = decodedValue(in);
            name = "SetValue(" + num(v) + ")";
            r.setValue(v);
            typed = true;
            FUZZ_CHECK(r.isFinished() && r.value() == v, name + " gave " + describe(r));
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

    DecimalRegister a(minDecimals, decodedValue(in), -1000, 1000, maxDecimals);
    DecimalRegister b(0, decodedValue(in), 0, 100, 6);
    if (cleared)
        a.clear();
    checkInvariants(a, "construction");
    checkInvariants(b, "construction");

    bool typedA = true;
    bool typedB = true;
    while (!in.empty()) {
        const bool onB = in.byte() & 1;
        DecimalRegister &r = onB ? b : a;
        const std::string key = press(in, r, onB ? a : b, onB ? typedB : typedA);
        checkInvariants(r, key);
    }
    return 0;
}
