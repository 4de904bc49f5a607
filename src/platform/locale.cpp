/*
 * Keeps both separators in two process-wide bytes, starting at '.' and ','. ScopedSeparators
 * copies the current pair in its constructor before setting its own, and its destructor puts that
 * pair back.
 */
#include "platform/locale.h"

namespace porvik {

namespace {
char gDecimal = '.';
char gThousand = ',';
} // namespace

char decimalSeparator() { return gDecimal; }
char thousandSeparator() { return gThousand; }

void setSeparators(char decimal, char thousand)
{
    gDecimal = decimal;
    gThousand = thousand;
}

char separatorByte(char32_t codePoint, char fallback)
{
    // Both no-break spaces map to byte 160; U+202F has no Latin-1 byte of its own.
    if (codePoint == 0x00A0 || codePoint == 0x202F)
        return static_cast<char>(0xA0);
    if (codePoint == 0 || codePoint > 0xFF)
        return fallback;
    return static_cast<char>(static_cast<unsigned char>(codePoint));
}

ScopedSeparators::ScopedSeparators(char decimal, char thousand)
    : m_decimal(gDecimal), m_thousand(gThousand)
{
    setSeparators(decimal, thousand);
}

ScopedSeparators::~ScopedSeparators() { setSeparators(m_decimal, m_thousand); }

} // namespace porvik
