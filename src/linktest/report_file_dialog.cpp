#include "linktest/report_file_dialog.h"

#include <QFileDialog>

#include <utility>

namespace porvik {

namespace {

ReportFileAsker &installedAsker()
{
    static ReportFileAsker asker;
    return asker;
}

} // namespace

QString askReportFile(QWidget *parent, const QString &suggestedName)
{
    if (installedAsker())
        return installedAsker()(parent, suggestedName);
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save report"), suggestedName,
                                        QStringLiteral("Text files (*.txt);;All files (*)"));
}

void setReportFileAsker(ReportFileAsker asker)
{
    installedAsker() = std::move(asker);
}

} // namespace porvik
