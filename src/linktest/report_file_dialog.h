// Where "Save report…" asks for a file name: the Qt save-file dialog, or, in tests, an
// installed answer.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace porvik {

// The chosen path, or an empty string when the user cancels. A name ending in ".json" asks
// for the report as JSON (link_test_json.h); any other, for the plain-text report.
using ReportFileAsker = std::function<QString(QWidget *parent, const QString &suggestedName)>;

// The file dialog offers text and JSON; picking the JSON filter gives the name a ".json" end.
QString askReportFile(QWidget *parent, const QString &suggestedName);
bool isJsonReportFile(const QString &path);
// Installs an asker; an empty one puts the file dialog back.
void setReportFileAsker(ReportFileAsker asker);

} // namespace porvik
