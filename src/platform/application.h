// The application object. Its notify() is the one place where an error escaping an event
// handler is caught: the standard error box shows it (application title, stop icon, OK, a full
// stop added) and the program goes on. It also keeps the locale separators in step with the
// system locale and installs the Qt message boxes.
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
