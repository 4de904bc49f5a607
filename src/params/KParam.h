// The editable controls: TkParam, a value panel that asks for a new value on the keypad when it
// is clicked, and TkCheckBox, a check box whose state lives in the settings file.
//
// Both read their stored state once, at the after-loading notification of their form, and use
// the section "<owner Name>-Params" unless IniSection names another; IniSection "-" keeps them
// away from the settings file. A TkParam writes every confirmed value once; a TkCheckBox writes
// its state at every toggle by the user, never when the program sets it.
#pragma once

#include "params/kComp.h"

#include <QCheckBox>
#include <functional>
#include <string>

// Receives the control and the value; may change the value; false stops the edit.
using TNotifyAskEvent = std::function<bool(QObject *sender, double &val)>;

class TkParam : public TCounter
{
    Q_OBJECT
public:
    explicit TkParam(QWidget *parent = nullptr);

    // The question on the keypad; empty falls back to the tool tip, the caption, the Name.
    QString Prompt() const { return FPrompt; }
    void SetPrompt(const QString &prompt) { FPrompt = prompt; }
    // Limits of what the user may enter; values set by the program are not checked.
    double MinValue() const { return FMinValue; }
    void SetMinValue(double v) { FMinValue = v; }
    double MaxValue() const { return FMaxValue; }
    void SetMaxValue(double v) { FMaxValue = v; }

    // Before the keypad: may change the starting value or stop the edit.
    TNotifyAskEvent BeforeAsk;
    // After a confirmed entry: may change the value to set or drop it.
    TNotifyAskEvent AfterAsk;
    // After the value is set and written: its answer is AskValue's result.
    TNotifyAskEvent AfterSet;

    // The control's own OnClick: asks and drops the result.
    virtual void ParamClick(QObject *sender);
    // Asks on the keypad and sets, shows and writes (once) a confirmed value. True when a value
    // was set and AfterSet, if any, agreed. A failed write leaves the new value set and shown
    // and raises EIniFileError.
    virtual bool AskValue();

    // Setters that uic calls for stored properties.
    void setPrompt(const QString &s) { SetPrompt(s); }
    void setMinValue(double v) { SetMinValue(v); }
    void setMaxValue(double v) { SetMaxValue(v); }

private:
    QString FPrompt;
    double FMinValue = 0;
    double FMaxValue = 100000;
};

class TkCheckBox : public QCheckBox, public porvik::Component
{
    Q_OBJECT
public:
    explicit TkCheckBox(QWidget *parent = nullptr);
    explicit TkCheckBox(const QString &text, QWidget *parent = nullptr);

    std::string IniName() const { return FIniName; }
    void SetIniName(const std::string &name) { FIniName = name; }
    std::string IniSection() const { return FIniSection; }
    void SetIniSection(const std::string &section) { FIniSection = section; }
    // Kept for the stored description; in Qt the form's layout places the box.
    porvik::TAlign Align() const { return FAlign; }
    void SetAlign(porvik::TAlign align) { FAlign = align; }

    // The Name, unchanged.
    std::string GetKeyName() const;
    std::string GetSectionName() const;
    // Writes 1 when checked, else 0. Raises EIniFileError when the file cannot be written.
    virtual void SaveValue();

    // Reads the state: any stored number above 0 checks the box; a missing key keeps it.
    void Loaded() override;

    // Setters that uic calls for stored properties.
    void setIniName(const QString &s) { SetIniName(s.toLatin1().toStdString()); }
    void setIniSection(const QString &s) { SetIniSection(s.toLatin1().toStdString()); }
    void setAlign(porvik::TAlign align) { SetAlign(align); }

protected:
    // Runs for user toggles only (mouse, space bar, accelerator), never for setChecked.
    void nextCheckState() override;
    void Renamed(const QString &oldName, const QString &newName) override;

private:
    std::string FIniName;
    std::string FIniSection;
    porvik::TAlign FAlign = porvik::alNone;
    QMetaObject::Connection FPendingSave;
};
