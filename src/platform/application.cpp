#include "platform/application.h"

#include "platform/dialogs.h"
#include "platform/dialogs_qt.h"
#include "platform/errors.h"
#include "platform/locale_qt.h"

#include <QEvent>

namespace porvik {

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_dialogs(std::make_unique<QtDialogs>())
{
    setApplicationName(QString::fromLatin1(kApplicationTitle));
    setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
    setDialogs(m_dialogs.get());
    readSystemSeparators();
}

TApplication::~TApplication()
{
    if (&dialogs() == m_dialogs.get())
        setDialogs(nullptr);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    // The system announces a locale change to the application and to every window; the
    // separators are re-read at each, which costs next to nothing.
    if (event->type() == QEvent::LocaleChange)
        readSystemSeparators();
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowException(error);
    } catch (...) {
        ShowException(Error("Unknown error"));
    }
    return true;
}

void TApplication::ShowException(const std::exception &error)
{
    dialogs().errorBox(errorBoxText(error.what()));
}

} // namespace porvik
