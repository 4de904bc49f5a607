// The persistent controls: TkParam (this file), a value panel that asks for a new value on the
// keypad when it is clicked, and TkCheckBox (stored_check_box.h), a check box whose state lives
// in the settings file. They sit above the keypad because they ask through it.
//
// Both read their stored state once, at the after-loading notification of their form, and use
// the section "<owner Name>-Params" unless IniSection names another; IniSection "-" keeps them
// away from the settings file. A TkParam writes every confirmed value once; a TkCheckBox writes
// its state at every toggle by the user, never when the program sets it.
#pragma once

#include "values/value_panel.h"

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
    QString Prompt() const { return m_prompt; }
    void SetPrompt(const QString &prompt) { m_prompt = prompt; }
    // Limits of what the user may enter; values set by the program are not checked.
    double MinValue() const { return m_minValue; }
    void SetMinValue(double v) { m_minValue = v; }
    double MaxValue() const { return m_maxValue; }
    void SetMaxValue(double v) { m_maxValue = v; }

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
    // and raises SettingsWriteError.
    virtual bool AskValue();

    // Setters that uic calls for stored properties.
    void setPrompt(const QString &s) { SetPrompt(s); }
    void setMinValue(double v) { SetMinValue(v); }
    void setMaxValue(double v) { SetMaxValue(v); }

private:
    QString m_prompt;
    double m_minValue = 0;
    double m_maxValue = 100000;
};
