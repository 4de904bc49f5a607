// The locale's decimal and thousand separators, one Latin-1 byte each. All number text reads
// them at each call. The application fills them from the system locale at start-up and on
// every locale change (locale_qt.h); tests set them with ScopedSeparators.
#pragma once

namespace porvik {

char decimalSeparator();
char thousandSeparator();
void setSeparators(char decimal, char thousand);

// The Latin-1 byte for a separator code point: U+00A0 and U+202F give byte 160, other
// code points up to U+00FF give themselves; anything else (or 0) gives the fallback.
char separatorByte(char32_t codePoint, char fallback);

// Sets both separators for its lifetime and puts the previous ones back.
class ScopedSeparators
{
public:
    ScopedSeparators(char decimal, char thousand);
    ~ScopedSeparators();
    ScopedSeparators(const ScopedSeparators &) = delete;
    ScopedSeparators &operator=(const ScopedSeparators &) = delete;

private:
    char m_decimal;
    char m_thousand;
};

} // namespace porvik
