#include "platform/locale_qt.h"

#include "platform/locale.h"

#include <QLocale>
#include <QString>

namespace porvik {

namespace {

// A separator is one character; one that is longer or has no Latin-1 byte gives the fallback.
char separatorFrom(const QString &text, char fallback)
{
    const QList<uint> points = text.toUcs4();
    if (points.size() != 1)
        return fallback;
    return separatorByte(static_cast<char32_t>(points.front()), fallback);
}

} // namespace

void readSystemSeparators()
{
    const QLocale locale = QLocale::system();
    char decimal = separatorFrom(locale.decimalPoint(), '.');
    char thousand = separatorFrom(locale.groupSeparator(), ',');
    if (decimal == thousand) {
        decimal = '.';
        thousand = ',';
    }
    setSeparators(decimal, thousand);
}

} // namespace porvik
