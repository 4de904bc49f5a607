// The component model the persistent controls rely on and Qt does not give: a Name kept in
// step with objectName, an owner distinct from the parent widget, a loading state, the
// after-loading notification, and a virtual rename operation.
//
// A form builds itself inside a FormLoader: every Component created while the loader lives
// gets the form as owner and starts loading; uic then names each one and applies its stored
// properties in their stored order; finish() ends loading and sends Loaded() to every
// component in creation order.
#pragma once

#include <QPointer>
#include <QString>
#include <vector>

class QObject;
class QWidget;

namespace porvik {

class Component
{
public:
    // self is the widget that is this component (the most derived object).
    explicit Component(QWidget *self);
    virtual ~Component();
    Component(const Component &) = delete;
    Component &operator=(const Component &) = delete;

    QString Name() const { return FName; }
    // The rename operation; renaming through objectName ends up here as well.
    void SetName(const QString &newName);

    QObject *Owner() const { return FOwner; }
    void SetOwner(QObject *owner) { FOwner = owner; }
    // The owner's Name (its objectName), empty without an owner.
    QString OwnerName() const;

    bool Loading() const { return FLoading; }
    void SetLoading(bool loading) { FLoading = loading; }
    // There is no form designer: never designing.
    bool Designing() const { return false; }

    // The after-loading notification. The base ends the loading state; overrides call it first.
    virtual void Loaded();

    QWidget *widget() const { return FSelf; }

protected:
    // Called by SetName with the old and the new name, after Name() and objectName have been
    // changed. Controls whose caption follows the name override it.
    virtual void Renamed(const QString &oldName, const QString &newName);

private:
    QWidget *FSelf;
    QPointer<QObject> FOwner;
    QString FName;
    bool FLoading = false;
    bool FRenaming = false;
};

class FormLoader
{
public:
    explicit FormLoader(QWidget *form);
    // Ends loading without notifications if finish() was not reached (an error unwound).
    ~FormLoader();
    FormLoader(const FormLoader &) = delete;
    FormLoader &operator=(const FormLoader &) = delete;

    // Ends the loading state of every component, then sends each one Loaded() in creation
    // order. An error from a Loaded() handler propagates to the caller.
    void finish();

    // The loader of the form being built right now, or nullptr.
    static FormLoader *current();
    void add(Component *component);
    QWidget *form() const { return FForm; }

private:
    QWidget *FForm;
    FormLoader *FPrevious;
    std::vector<QPointer<QWidget>> FWidgets;
    std::vector<Component *> FComponents;
    bool FFinished = false;
};

} // namespace porvik
