// The application object. Its notify() is the one place where an error escaping an event
// handler is caught: the standard error box shows it (application title, stop icon, OK, a full
// stop added) and the program goes on. It also keeps the locale separators in step with the
// system locale and installs the Qt message boxes.
//
// How the platform folder fits together: it stands in for the operating system and the GUI
// component library. The plain C++ part (library platform_core) holds the errors (errors.h),
// the message-box interface (dialogs.h), the locale separators (locale.h), the settings-file
// format (ini_file.h) over the crash-safe file replacement (atomic_file.h), the serial port
// (serial_port.h, one backend per operating system, and the loopback device in
// loopback_port.h) and the thread priority (thread_priority.h). The Qt part (library platform)
// adds the component model the forms are built with (component.h), this application object,
// the Qt message boxes (dialogs_qt.h), the system locale (locale_qt.h), the forms' fonts
// (fonts.h) and a check box whose caption elides rather than widen its form
// (eliding_check_box.h).
#pragma once

#include <QApplication>
#include <exception>
#include <memory>

namespace porvik {

class Dialogs;

class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // The standard error box for an error that no handler caught.
    static void showException(const std::exception &error);

private:
    std::unique_ptr<Dialogs> m_dialogs;
};

} // namespace porvik
