// Number text: numbers as the user sees and the settings file stores them, with the locale's
// decimal and thousand separators (platform/locale.h) and a chosen count of decimals. Text is
// Latin-1 bytes; byte 160 is the no-break space.
#pragma once

#include <string>

int IMax(int a, int b);
int IMin(int a, int b);

// The text without thousand separators (commas, unless the comma is the decimal separator),
// no-break spaces and blanks.
std::string CleanNumberText(const std::string &text);
double StrToDoubleDef(const std::string &text, double def);
double StrToDouble(const std::string &text);
std::string DoubleToStr(double value, int decimals);
// Decimals needed to show the value exactly, -1 for a whole number. Raises InvalidOperation outside
// the signed 32-bit range, for infinities and NaN.
int DecimalsNeeded(double value);
