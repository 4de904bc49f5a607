// The dialogs the log window asks through: which file to write, and a failure to tell. The
// window uses the Qt dialogs unless a test installs answers of its own.
#pragma once

#include <QString>

class QWidget;

namespace porvik {

class LogDialogs
{
public:
    virtual ~LogDialogs() = default;
    // A file to write; empty when the user cancelled. confirmOverwrite is off where the file
    // is appended to rather than replaced.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                 bool confirmOverwrite)
        = 0;
    virtual void showError(QWidget *parent, const QString &text) = 0;
};

// The dialogs in use: the Qt ones until setLogDialogs installs others.
LogDialogs &logDialogs();
// Installs dialogs (not owned); nullptr puts the Qt ones back.
void setLogDialogs(LogDialogs *dialogs);

} // namespace porvik
