// TkCheckBox: a check box whose state lives in the settings file. It reads the state once, at
// the after-loading notification of its form, and writes it at every toggle by the user, never
// when the program sets it (see param_control.h for the section rules both controls share).
#pragma once

#include "platform/component.h"
#include "values/bevel_panel.h"

#include <QCheckBox>
#include <string>

class TkCheckBox : public QCheckBox, public porvik::Component
{
    Q_OBJECT
public:
    explicit TkCheckBox(QWidget *parent = nullptr);
    explicit TkCheckBox(const QString &text, QWidget *parent = nullptr);

    std::string IniName() const { return m_iniName; }
    void SetIniName(const std::string &name) { m_iniName = name; }
    std::string IniSection() const { return m_iniSection; }
    void SetIniSection(const std::string &section) { m_iniSection = section; }
    // Kept for the stored description; in Qt the form's layout places the box.
    porvik::TAlign Align() const { return m_align; }
    void SetAlign(porvik::TAlign align) { m_align = align; }

    // The Name, unchanged.
    std::string GetKeyName() const;
    std::string GetSectionName() const;
    // Writes 1 when checked, else 0. Raises SettingsWriteError when the file cannot be written.
    virtual void SaveValue();

    // Reads the state: any stored number above 0 checks the box; a missing key keeps it.
    void loaded() override;

    // Setters that uic calls for stored properties.
    void setIniName(const QString &s) { SetIniName(s.toLatin1().toStdString()); }
    void setIniSection(const QString &s) { SetIniSection(s.toLatin1().toStdString()); }
    void setAlign(porvik::TAlign align) { SetAlign(align); }

protected:
    // Runs for user toggles only (mouse, space bar, accelerator), never for setChecked.
    void nextCheckState() override;
    void renamed(const QString &oldName, const QString &newName) override;

private:
    std::string m_iniName;
    std::string m_iniSection;
    porvik::TAlign m_align = porvik::alNone;
    QMetaObject::Connection m_pendingSave;
};
