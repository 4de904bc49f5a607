/*
 * Keeps a widget's component Name in step with its objectName and tracks the loading state of the
 * controls built for one form. A Component constructed while a FormLoader is current takes the
 * loader's form as owner, starts loading and registers itself. The loader's finish() then calls
 * loaded() on each registered component whose widget still exists. Loaders nest: each remembers
 * the loader that was current before it and puts it back when it finishes or is destroyed.
 */
#include "platform/component.h"

#include <QObject>
#include <QWidget>

namespace porvik {

namespace {
// The innermost loader still being built, or nullptr when no form is loading.
FormLoader *gCurrentLoader = nullptr;
}

Component::Component(QWidget *self) : m_self(self)
{
    if (FormLoader *loader = FormLoader::current()) {
        m_owner = loader->form();
        m_loading = true;
        loader->add(this);
    }
    // uic names a control with setObjectName: route that through the rename operation.
    QObject::connect(self, &QObject::objectNameChanged, self, [this](const QString &name) {
        // m_renaming drops the signal raised by setName's own setObjectName, so a rename through
        // either path runs renamed() only once.
        if (!m_renaming && name != m_name)
            setName(name);
    });
}

Component::~Component() = default;

void Component::setName(const QString &newName)
{
    if (newName == m_name)
        return;
    const QString oldName = m_name;
    m_name = newName;
    m_renaming = true;
    m_self->setObjectName(newName);
    m_renaming = false;
    renamed(oldName, newName);
}

QString Component::ownerName() const { return m_owner ? m_owner->objectName() : QString(); }

void Component::loaded() { m_loading = false; }

void Component::renamed(const QString &, const QString &) { }

FormLoader::FormLoader(QWidget *form) : m_form(form), m_previous(gCurrentLoader)
{
    gCurrentLoader = this;
}

FormLoader::~FormLoader()
{
    if (gCurrentLoader == this)
        gCurrentLoader = m_previous;
    if (!m_finished) {
        for (std::size_t i = 0; i < m_components.size(); ++i)
            if (m_widgets[i])
                m_components[i]->setLoading(false);
    }
}

FormLoader *FormLoader::current() { return gCurrentLoader; }

void FormLoader::add(Component *component)
{
    m_components.push_back(component);
    m_widgets.emplace_back(component->widget());
}

void FormLoader::finish()
{
    // The outer loader is put back before any loaded() runs, so a component that a handler creates
    // joins the outer form and not this one.
    if (gCurrentLoader == this)
        gCurrentLoader = m_previous;
    // Each component leaves the loading state in its own loaded(), as it is reached; an
    // error leaves the rest to the destructor.
    for (std::size_t i = 0; i < m_components.size(); ++i)
        if (m_widgets[i])
            m_components[i]->loaded();
    // Set only after every loaded() has returned; if one throws, the destructor still clears the
    // loading state of every widget that remains.
    m_finished = true;
}

} // namespace porvik
