#include "app/main_window.h"
#include "app/quit_signals.h"
#include "platform/application.h"

int main(int argc, char **argv)
{
    porvik::Application app(argc, argv);
    // Before the window, so that it goes after it: a logout or a kill ends the program as the
    // close box does, and the window's end closes the port.
    //
    // The request may come while the window is still being built, inside a message box that
    // the first open of the port showed. exit() ends that box's loop, but exec() would start
    // afresh and forget it, so the request is kept and exec() is not entered at all.
    bool quitRequested = false;
    porvik::QuitSignals quit([&quitRequested](const QString &) {
        quitRequested = true;
        QCoreApplication::exit(0);
    });
    porvik::MainWindow form;
    if (quitRequested)
        return 0;
    form.show();
    return app.exec();
}
