#include "platform/application.h"

#include "platform/dialogs.h"
#include "platform/dialogs_qt.h"
#include "platform/errors.h"
#include "platform/locale_qt.h"

#include <QEvent>

namespace porvik {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_dialogs(std::make_unique<QtDialogs>())
{
    setApplicationName(QString::fromLatin1(kApplicationTitle));
    setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
    setDialogs(m_dialogs.get());
    readSystemSeparators();
}

Application::~Application()
{
    if (&dialogs() == m_dialogs.get())
        setDialogs(nullptr);
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // The system announces a locale change to the application and to every window; the
    // separators are re-read at each, which costs next to nothing.
    if (event->type() == QEvent::LocaleChange)
        readSystemSeparators();
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showException(error);
    } catch (...) {
        showException(Error("Unknown error"));
    }
    return true;
}

void Application::showException(const std::exception &error)
{
    dialogs().errorBox(errorBoxText(error.what()));
}

} // namespace porvik
