#include "controls/stored_check_box.h"

#include "platform/ini_file.h"
#include "values/caption_rename.h"
#include "values/setting_names.h"
#include "values/settings.h"

namespace porvik {

StoredCheckBox::StoredCheckBox(QWidget *parent)
    : ElidingCheckBox(parent)
    , Component(this)
{
}

StoredCheckBox::StoredCheckBox(const QString &text, QWidget *parent)
    : ElidingCheckBox(text, parent)
    , Component(this)
{
}

std::string StoredCheckBox::keyName() const
{
    return nameAsKey(*this);
}

std::string StoredCheckBox::sectionName() const
{
    return m_iniSection.empty() ? autoSectionName(*this) : m_iniSection;
}

void StoredCheckBox::saveValue()
{
    if (std::optional<IniFile> file = controlFileForWriting(m_iniName, m_iniSection))
        writeNumber(*file, sectionName(), keyName(), isChecked() ? 1 : 0);
}

void StoredCheckBox::loaded()
{
    Component::loaded();
    if (isDesigning() || m_iniSection == "-")
        return;
    const double v = readNumber(IniFile(settingsFilePath(m_iniName)), sectionName(), keyName(),
                                isChecked() ? 1 : 0);
    // The ordinary setter: the state-change signals run, nothing is written back.
    setChecked(v > 0);
}

void StoredCheckBox::nextCheckState()
{
    ElidingCheckBox::nextCheckState();
    // The click signal follows the toggle; the save is connected last, so every click handler
    // runs before the new state is in the file. One pending save at a time, in case a handler
    // raised and the previous one never ran.
    disconnect(m_pendingSave);
    m_pendingSave = connect(this, &QAbstractButton::clicked, this, &StoredCheckBox::saveValue,
                            Qt::SingleShotConnection);
}

void StoredCheckBox::renamed(const QString &oldName, const QString &newName)
{
    // A caption that is still the old name follows the new one, except while the form loads.
    if (text() == oldName && !isLoading())
        setText(newName);
    setText(captionAfterRename(text(), oldName, newName, classTail(kStoredCheckBoxClassName)));
}

} // namespace porvik
