#include "platform/dialogs_qt.h"

#include <QApplication>
#include <QMessageBox>

namespace porvik {

namespace {

QString boxText(const std::string &text)
{
    // Paths and system reasons arrive in the system's encoding; fall back to one byte a
    // character so nothing is lost.
    QString s = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    if (s.contains(QChar::ReplacementCharacter))
        s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return s;
}

} // namespace

BoxAnswer QtDialogs::warningAbortRetry(const std::string &text)
{
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kApplicationTitle), boxText(text),
                    QMessageBox::Abort | QMessageBox::Retry, QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Abort);
    return box.exec() == QMessageBox::Abort ? BoxAnswer::Abort : BoxAnswer::Retry;
}

void QtDialogs::errorBox(const std::string &text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), boxText(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace porvik
