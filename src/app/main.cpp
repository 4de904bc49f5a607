#include "app/form1.h"
#include "platform/application.h"

int main(int argc, char **argv)
{
    porvik::Application app(argc, argv);
    porvik::TForm1 form;
    form.show();
    return app.exec();
}
