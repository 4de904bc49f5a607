// Number text: numbers as the user sees and the settings file stores them, with the locale's
// decimal and thousand separators (platform/locale.h) and a chosen count of decimals. Text is
// Latin-1 bytes; byte 160 is the no-break space.
//
// The values folder builds on it: the value panel (value_panel.h) shows numbers as this text,
// and settings.h stores them as this text without thousand grouping.
#pragma once

#include <string>

namespace porvik {

// The text without thousand separators (commas, unless the comma is the decimal separator),
// no-break spaces and blanks.
std::string cleanNumberText(const std::string &text);
// The number the text holds, or fallback when it holds none.
double parseNumberOr(const std::string &text, double fallback);
// The number the text holds, or 0 when it holds none.
double parseNumber(const std::string &text);

// Whether the integer part is written in groups of three with the thousand separator.
enum class Grouping { Thousands, None };
// The value with exactly that many decimals (a negative count gives none) and the locale's
// decimal separator.
std::string formatNumber(double value, int decimals, Grouping grouping = Grouping::Thousands);
// Decimals needed to show the value exactly, -1 for a whole number. Raises InvalidOperation
// outside the signed 32-bit range, for infinities and NaN.
int decimalsNeeded(double value);

} // namespace porvik
