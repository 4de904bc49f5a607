// The persistent controls: ParamControl (this file), a value panel that asks for a new value on
// the keypad when it is clicked, and StoredCheckBox (stored_check_box.h), a check box whose
// state lives in the settings file. They sit above the keypad because they ask through it.
//
// Both read their stored state once, at the after-loading notification of their form, and use
// the section "<owner Name>-Params" unless iniSection names another; iniSection "-" keeps them
// away from the settings file. A ParamControl writes every confirmed value once; a
// StoredCheckBox writes its state at every toggle by the user, never when the program sets it.
#pragma once

#include "values/value_panel.h"

#include <functional>
#include <string>

namespace porvik {

// The class name the forms were designed with; see kValuePanelClassName.
inline constexpr char kParamControlClassName[] = "TkParam";

// Receives the control and the value; may change the value; false stops the edit.
using AskHandler = std::function<bool(QObject *sender, double &value)>;

class ParamControl : public ValuePanel
{
    Q_OBJECT
public:
    explicit ParamControl(QWidget *parent = nullptr);

    // The question on the keypad; empty falls back to the tool tip, the caption, the Name.
    QString prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt) { m_prompt = prompt; }
    // Limits of what the user may enter; values set by the program are not checked.
    double minValue() const { return m_minValue; }
    void setMinValue(double v) { m_minValue = v; }
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double v) { m_maxValue = v; }

    // Before the keypad: may change the starting value or stop the edit.
    AskHandler beforeAsk;
    // After a confirmed entry: may change the value to set or drop it.
    AskHandler afterAsk;
    // After the value is set and written: its answer is askValue's result.
    AskHandler afterSet;

    // The control's own click handler: asks and drops the result.
    virtual void askFromClick(QObject *sender);
    // Asks on the keypad and sets, shows and writes (once) a confirmed value. True when a value
    // was set and afterSet, if any, agreed. A failed write leaves the new value set and shown
    // and raises SettingsWriteError.
    virtual bool askValue();

protected:
    const char *designedClassName() const override { return kParamControlClassName; }

private:
    QString m_prompt;
    double m_minValue = 0;
    double m_maxValue = 100000;
};

} // namespace porvik
