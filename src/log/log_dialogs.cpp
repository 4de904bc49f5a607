/*
 * Routes the log window's file and error dialogs through one pointer, which starts at a built-in
 * Qt implementation and can be swapped for another.
 */
#include "log/log_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace porvik {

namespace {

class QtLogDialogs final : public LogDialogs
{
public:
    QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                         bool confirmOverwrite) override
    {
        // Appending to a log file needs no overwrite warning, so the dialog's prompt is turned off
        // in that case.
        const QFileDialog::Options options = confirmOverwrite
            ? QFileDialog::Options {}
            : QFileDialog::Options { QFileDialog::DontConfirmOverwrite };
        return QFileDialog::getSaveFileName(
            parent, caption, suggested, QStringLiteral("Text files (*.txt *.log);;All files (*)"),
            nullptr, options);
    }
    void showError(QWidget *parent, const QString &text) override
    {
        QMessageBox::critical(parent, QStringLiteral("Porvik"), text);
    }
};

QtLogDialogs g_qtDialogs;
LogDialogs *g_dialogs = &g_qtDialogs;

} // namespace

LogDialogs &logDialogs()
{
    return *g_dialogs;
}

void setLogDialogs(LogDialogs *dialogs)
{
    // The pointer never becomes null, so logDialogs can dereference it unchecked; the installed
    // object must outlive its use.
    g_dialogs = dialogs ? dialogs : &g_qtDialogs;
}

} // namespace porvik
