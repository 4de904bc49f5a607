// The component model the persistent controls rely on and Qt does not give: a Name kept in
// step with objectName, an owner distinct from the parent widget, a loading state, the
// after-loading notification, and a virtual rename operation.
//
// A form builds itself inside a FormLoader: every Component created while the loader lives
// gets the form as owner and starts loading; uic then names each one and applies its stored
// properties in their stored order; finish() ends loading and sends loaded() to every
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

    QString name() const { return m_name; }
    // The rename operation; renaming through objectName ends up here as well.
    void setName(const QString &newName);

    QObject *owner() const { return m_owner; }
    void setOwner(QObject *owner) { m_owner = owner; }
    // The owner's Name (its objectName), empty without an owner.
    QString ownerName() const;

    bool isLoading() const { return m_loading; }
    void setLoading(bool loading) { m_loading = loading; }
    // There is no form designer: never designing.
    bool isDesigning() const { return false; }

    // The after-loading notification. The base ends the loading state; overrides call it first.
    virtual void loaded();

    QWidget *widget() const { return m_self; }

protected:
    // Called by setName with the old and the new name, after name() and objectName have been
    // changed. Controls whose caption follows the name override it.
    virtual void renamed(const QString &oldName, const QString &newName);

private:
    QWidget *m_self;
    QPointer<QObject> m_owner;
    QString m_name;
    bool m_loading = false;
    bool m_renaming = false;
};

class FormLoader
{
public:
    explicit FormLoader(QWidget *form);
    // Ends loading without notifications if finish() was not reached (an error unwound).
    ~FormLoader();
    FormLoader(const FormLoader &) = delete;
    FormLoader &operator=(const FormLoader &) = delete;

    // Ends the loading state of every component, then sends each one loaded() in creation
    // order. An error from a loaded() handler propagates to the caller.
    void finish();

    // The loader of the form being built right now, or nullptr.
    static FormLoader *current();
    void add(Component *component);
    QWidget *form() const { return m_form; }

private:
    QWidget *m_form;
    FormLoader *m_previous;
    std::vector<QPointer<QWidget>> m_widgets;
    std::vector<Component *> m_components;
    bool m_finished = false;
};

} // namespace porvik
