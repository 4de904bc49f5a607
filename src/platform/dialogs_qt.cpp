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
    // Only a press on Retry tries again. A box ended without an answer (the program asked to
    // quit, its loop ended from outside) must not retry: each retry would show the box again,
    // and a box shown while quitting returns at once, so the retries would never end.
    return box.exec() == QMessageBox::Retry ? BoxAnswer::Retry : BoxAnswer::Abort;
}

void QtDialogs::errorBox(const std::string &text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), boxText(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace porvik
