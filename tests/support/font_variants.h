// Fonts unlike any the windows were laid out with, for tests that a window keeps its stored
// geometry whatever fonts the machine has: one larger and wider than any sans-serif face at
// the stored sizes, one smaller and narrower. The faces are fonts-dejavu-core's, which every
// Debian machine with Qt has; the scale and letter spacing make them extreme.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace porvik::test {

struct FontVariant
{
    const char *name;
    const char *family;
    double scale; // of the pixel or point size
    int spacing; // letter spacing in percent

    friend void PrintTo(const FontVariant &v, std::ostream *os) { *os << v.name; }
};

inline constexpr FontVariant kFontVariants[] = {
    { "Large", "DejaVu Serif", 1.4, 130 },
    { "Small", "DejaVu Sans Mono", 0.6, 85 },
};

inline QFont fontVariant(QFont font, const FontVariant &v)
{
    font.setFamilies({ QString::fromLatin1(v.family) });
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * v.scale + 0.5)));
    else
        font.setPointSizeF(font.pointSizeF() * v.scale);
    font.setLetterSpacing(QFont::PercentageSpacing, v.spacing);
    return font;
}

// Every widget of the window, the window included, takes the variant of the font it has now.
// The fonts are all read first: a child's font follows its parent's until it is set.
inline void useFontVariant(QWidget &window, const FontVariant &v)
{
    std::vector<std::pair<QWidget *, QFont>> fonts { { &window, window.font() } };
    for (QWidget *w : window.findChildren<QWidget *>())
        fonts.emplace_back(w, w->font());
    for (const auto &[w, font] : fonts)
        w->setFont(fontVariant(font, v));
}

// "name x,y wxh" for the window and each visible widget in it, each place relative to its
// parent, so a failing comparison names what moved.
inline std::vector<std::string> geometries(const QWidget &window)
{
    const auto line = [](const QWidget &w) {
        const QString name = w.objectName().isEmpty()
            ? QString::fromLatin1(w.metaObject()->className())
            : w.objectName();
        return QStringLiteral("%1 %2,%3 %4x%5")
            .arg(name)
            .arg(w.x())
            .arg(w.y())
            .arg(w.width())
            .arg(w.height())
            .toStdString();
    };
    std::vector<std::string> lines { line(window) };
    for (const QWidget *w : window.findChildren<QWidget *>())
        if (w->isVisibleTo(&window))
            lines.push_back(line(*w));
    return lines;
}

} // namespace porvik::test
