/*
 * Asks where to save a report: an installed asker answers when one is set, otherwise the Qt save
 * dialog. If the user picks the JSON filter, the name is made to end in ".json", so that
 * isJsonReportFile can tell the format from the name alone.
 */
#include "linktest/report_file_dialog.h"

#include <QFileDialog>

#include <utility>

namespace porvik {

namespace {

ReportFileAsker &installedAsker()
{
    // One std::function for the whole process; it stays empty until setReportFileAsker fills it.
    static ReportFileAsker asker;
    return asker;
}

} // namespace

QString askReportFile(QWidget *parent, const QString &suggestedName)
{
    if (installedAsker())
        return installedAsker()(parent, suggestedName);
    const QString text = QStringLiteral("Text report (*.txt)");
    const QString json = QStringLiteral("JSON report (*.json)");
    // Passed in and out of the dialog: it preselects the text filter, then holds the filter the
    // user picked.
    QString chosen = text;
    QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save report"), suggestedName,
        text + QStringLiteral(";;") + json + QStringLiteral(";;All files (*)"), &chosen);
    // The format follows the name, so the JSON filter must leave a name that says so.
    if (!path.isEmpty() && chosen == json && !isJsonReportFile(path)) {
        // A JSON pick over "run.txt" gives "run.json", and over "run" also "run.json".
        if (path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
            path.chop(4);
        path += QStringLiteral(".json");
    }
    return path;
}

bool isJsonReportFile(const QString &path)
{
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

void setReportFileAsker(ReportFileAsker asker)
{
    installedAsker() = std::move(asker);
}

} // namespace porvik
