// StoredCheckBox: a check box whose state lives in the settings file. It reads the state once,
// at the after-loading notification of its form, and writes it at every toggle by the user,
// never when the program sets it (see param_control.h for the section rules both controls
// share). Its caption elides rather than widen a stored form (eliding_check_box.h).
#pragma once

#include "platform/component.h"
#include "platform/eliding_check_box.h"
#include "values/bevel_panel.h"
#include <string>

namespace porvik {

// The class name the forms were designed with; see kValuePanelClassName.
inline constexpr char kStoredCheckBoxClassName[] = "TkCheckBox";

class StoredCheckBox : public ElidingCheckBox, public Component
{
    Q_OBJECT
public:
    explicit StoredCheckBox(QWidget *parent = nullptr);
    explicit StoredCheckBox(const QString &text, QWidget *parent = nullptr);

    std::string iniName() const { return m_iniName; }
    void setIniName(const std::string &name) { m_iniName = name; }
    std::string iniSection() const { return m_iniSection; }
    void setIniSection(const std::string &section) { m_iniSection = section; }
    // Kept for the stored description; in Qt the form's layout places the box.
    Align align() const { return m_align; }
    void setAlign(Align align) { m_align = align; }

    // The Name, unchanged.
    std::string keyName() const;
    std::string sectionName() const;
    // Writes 1 when checked, else 0. Raises SettingsWriteError when the file cannot be written.
    virtual void saveValue();

    // Reads the state: any stored number above 0 checks the box; a missing key keeps it.
    void loaded() override;

protected:
    // Runs for user toggles only (mouse, space bar, accelerator), never for setChecked.
    void nextCheckState() override;
    void renamed(const QString &oldName, const QString &newName) override;

private:
    std::string m_iniName;
    std::string m_iniSection;
    Align m_align = Align::None;
    QMetaObject::Connection m_pendingSave;
};

} // namespace porvik
