#include "app/main_window.h"
#include "app/quit_signals.h"
#include "platform/application.h"

int main(int argc, char **argv)
{
    porvik::Application app(argc, argv);
    // Before the window, so that it goes after it: a logout or a kill ends the program as the
    // close box does, and the window's end closes the port.
    porvik::QuitSignals quit([](const QString &) { QCoreApplication::exit(0); });
    porvik::MainWindow form;
    form.show();
    return app.exec();
}
