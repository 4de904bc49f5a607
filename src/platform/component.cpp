#include "platform/component.h"

#include <QObject>
#include <QWidget>

namespace porvik {

namespace {
FormLoader *gCurrentLoader = nullptr;
}

Component::Component(QWidget *self) : FSelf(self)
{
    if (FormLoader *loader = FormLoader::current()) {
        FOwner = loader->form();
        FLoading = true;
        loader->add(this);
    }
    // uic names a control with setObjectName: route that through the rename operation.
    QObject::connect(self, &QObject::objectNameChanged, self, [this](const QString &name) {
        if (!FRenaming && name != FName)
            SetName(name);
    });
}

Component::~Component() = default;

void Component::SetName(const QString &newName)
{
    if (newName == FName)
        return;
    const QString oldName = FName;
    FName = newName;
    FRenaming = true;
    FSelf->setObjectName(newName);
    FRenaming = false;
    Renamed(oldName, newName);
}

QString Component::OwnerName() const { return FOwner ? FOwner->objectName() : QString(); }

void Component::Loaded() { FLoading = false; }

void Component::Renamed(const QString &, const QString &) { }

FormLoader::FormLoader(QWidget *form) : FForm(form), FPrevious(gCurrentLoader)
{
    gCurrentLoader = this;
}

FormLoader::~FormLoader()
{
    if (gCurrentLoader == this)
        gCurrentLoader = FPrevious;
    if (!FFinished) {
        for (std::size_t i = 0; i < FComponents.size(); ++i)
            if (FWidgets[i])
                FComponents[i]->SetLoading(false);
    }
}

FormLoader *FormLoader::current() { return gCurrentLoader; }

void FormLoader::add(Component *component)
{
    FComponents.push_back(component);
    FWidgets.emplace_back(component->widget());
}

void FormLoader::finish()
{
    if (gCurrentLoader == this)
        gCurrentLoader = FPrevious;
    // Each component leaves the loading state in its own Loaded(), as it is reached; an
    // error leaves the rest to the destructor.
    for (std::size_t i = 0; i < FComponents.size(); ++i)
        if (FWidgets[i])
            FComponents[i]->Loaded();
    FFinished = true;
}

} // namespace porvik
