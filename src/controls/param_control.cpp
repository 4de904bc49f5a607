#include "controls/param_control.h"

#include "numpad/keypad_dialog.h"

namespace porvik {

ParamControl::ParamControl(QWidget *parent)
    : ValuePanel(parent)
{
    setBevelWidth(1);
    m_prompt.clear();
    setSaveName({});
    setIniName({});
    // Unlike a plain value panel, a parameter loads and saves in its owner's section.
    setIniSection({});
    m_minValue = 0;
    m_maxValue = 100000;
    setAutoSave(false);
    setDecimals(0);
    setLabelWidth(30);
    setOnClick([this](QObject *sender) { askFromClick(sender); });
}

void ParamControl::askFromClick(QObject *)
{
    askValue();
}

bool ParamControl::askValue()
{
    double val = value();
    QString prompt = m_prompt;
    if (prompt.isEmpty())
        prompt = toolTip();
    if (prompt.isEmpty())
        prompt = caption();
    if (prompt.isEmpty())
        prompt = name();

    // Copies: a handler may replace itself while it runs.
    if (const AskHandler before = beforeAsk; before && !before(this, val))
        return false;
    if (!askNumber(prompt.toStdString(), val, decimals(), m_minValue, m_maxValue))
        return false;
    if (const AskHandler after = afterAsk; after && !after(this, val))
        return false;

    setValue(val);
    // setValue wrote it already when autoSave is on.
    if (!autoSave())
        saveValue();

    if (const AskHandler set = afterSet)
        return set(this, val);
    return true;
}

} // namespace porvik
