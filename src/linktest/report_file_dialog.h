// Where "Save report…" asks for a file name: the Qt save-file dialog, or, in tests, an
// installed answer.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace porvik {

// The chosen path, or an empty string when the user cancels.
using ReportFileAsker = std::function<QString(QWidget *parent, const QString &suggestedName)>;

QString askReportFile(QWidget *parent, const QString &suggestedName);
// Installs an asker; an empty one puts the file dialog back.
void setReportFileAsker(ReportFileAsker asker);

} // namespace porvik
