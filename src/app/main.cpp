#include "platform/application.h"

#include <QMainWindow>

int main(int argc, char **argv)
{
    porvik::TApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Porvik"));
    window.resize(469, 379);
    window.show();
    return app.exec();
}
