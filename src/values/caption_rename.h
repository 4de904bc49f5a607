// The caption that follows a control's new name, shared by the value panel and the persistent
// check box: a caption still derived from the old name, or from the class name a designer
// gave a fresh control, is derived again from the new one.
#pragma once

#include <QString>

namespace porvik {

// The class name without its first character ("Counter" for "TCounter"), at most 50 characters.
QString classTail(const char *designedClassName);

// The caption after renaming oldName to newName. Letter case is ignored for ASCII a to z only.
QString captionAfterRename(const QString &caption, const QString &oldName, const QString &newName,
                           const QString &classTail);

} // namespace porvik
