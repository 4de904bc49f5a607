#include "controls/stored_check_box.h"

#include "platform/ini_file.h"
#include "values/caption_rename.h"
#include "values/settings.h"
#include "values/value_panel.h"

namespace {

std::string latin1(const QString &s)
{
    return s.toLatin1().toStdString();
}

} // namespace

TkCheckBox::TkCheckBox(QWidget *parent)
    : QCheckBox(parent)
    , Component(this)
{
}

TkCheckBox::TkCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
    , Component(this)
{
}

std::string TkCheckBox::GetKeyName() const
{
    return latin1(name());
}

std::string TkCheckBox::GetSectionName() const
{
    return m_iniSection.empty() ? AutoSectionName(*this) : m_iniSection;
}

void TkCheckBox::SaveValue()
{
    if (m_iniSection == "-")
        return;
    const std::string path = IniFilePath(m_iniName);
    // IniName "-" names no file: nothing to write to.
    if (path.empty())
        return;
    porvik::IniFile ini(path);
    WriteDouble(ini, GetSectionName(), GetKeyName(), isChecked() ? 1 : 0);
}

void TkCheckBox::loaded()
{
    Component::loaded();
    if (isDesigning() || m_iniSection == "-")
        return;
    porvik::IniFile ini(IniFilePath(m_iniName));
    const double v = ReadDouble(ini, GetSectionName(), GetKeyName(), isChecked() ? 1 : 0);
    // The ordinary setter: the state-change signals run, nothing is written back.
    setChecked(v > 0);
}

void TkCheckBox::nextCheckState()
{
    QCheckBox::nextCheckState();
    // The click signal follows the toggle; the save is connected last, so every click handler
    // runs before the new state is in the file. One pending save at a time, in case a handler
    // raised and the previous one never ran.
    disconnect(m_pendingSave);
    m_pendingSave = connect(this, &QAbstractButton::clicked, this, &TkCheckBox::SaveValue,
                           Qt::SingleShotConnection);
}

void TkCheckBox::renamed(const QString &oldName, const QString &newName)
{
    // A caption that is still the old name follows the new one, except while the form loads.
    if (text() == oldName && !isLoading())
        setText(newName);
    setText(porvik::captionAfterRename(text(), oldName, newName, porvik::classTail(this)));
}
