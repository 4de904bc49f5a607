#include "app/main_window.h"
#include "platform/application.h"

int main(int argc, char **argv)
{
    porvik::Application app(argc, argv);
    porvik::MainWindow form;
    form.show();
    return app.exec();
}
