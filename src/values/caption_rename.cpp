#include "values/caption_rename.h"

namespace porvik {

namespace {

QString asciiUpper(const QString &s)
{
    QString out = s;
    for (QChar &c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return out;
}

} // namespace

QString classTail(const char *designedClassName)
{
    return QString::fromLatin1(designedClassName).mid(1).left(50);
}

QString captionAfterRename(const QString &caption, const QString &oldName, const QString &newName,
                           const QString &classTail)
{
    const qsizetype n = classTail.size();
    // A fresh control: its caption comes from the name the designer made of the class name.
    if (caption.isEmpty())
        return newName.mid(n);

    // The caption is the tail of the old name after a prefix that the new name keeps.
    const QString upperOld = asciiUpper(oldName);
    const qsizetype at = upperOld.indexOf(asciiUpper(caption));
    if (at > 0 && at + caption.size() == oldName.size()
        && asciiUpper(newName).startsWith(upperOld.left(at)))
        return newName.mid(at);

    if (asciiUpper(caption).startsWith(asciiUpper(classTail)))
        return caption.mid(n);
    return caption;
}

} // namespace porvik
