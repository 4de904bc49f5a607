/*
 * Builds the forms' two fonts, each from an ordered family list where the first installed face is
 * used, with a sans-serif hint for when none is.
 */
#include "platform/fonts.h"

namespace porvik {

QFont formFont()
{
    QFont font;
    font.setFamilies({ QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                       QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans") });
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont arialBold(int pixelSize)
{
    QFont font;
    font.setFamilies({ QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                       QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
                       QStringLiteral("Helvetica") });
    font.setStyleHint(QFont::SansSerif);
    // A pixel height, not a point size, so the type keeps the same height whatever the screen's
    // dots per inch.
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

} // namespace porvik
