#include "values/setting_names.h"

#include "platform/component.h"

#include <QWidget>

namespace porvik {

std::string nameAsKey(const Component &control)
{
    return control.name().toLatin1().toStdString();
}

std::string autoSectionName(const Component &control)
{
    // Every control of the program has an owner; one built without takes its window's name.
    QString owner = control.ownerName();
    if (!control.owner() && control.widget()->parentWidget())
        owner = control.widget()->window()->objectName();
    return (owner + "-Params").toLatin1().toStdString();
}

} // namespace porvik
