#include "controls/param_control.h"

#include "numpad/numerot.h"

TkParam::TkParam(QWidget *parent)
    : TCounter(parent)
{
    SetBevelWidth(1);
    m_prompt.clear();
    SetSaveName({});
    SetIniName({});
    // Unlike a plain value panel, a parameter loads and saves in its owner's section.
    SetIniSection({});
    m_minValue = 0;
    m_maxValue = 100000;
    SetAutoSave(false);
    SetDesim(0);
    SetLabelWidth(30);
    SetOnClick([this](QObject *sender) { ParamClick(sender); });
}

void TkParam::ParamClick(QObject *)
{
    AskValue();
}

bool TkParam::AskValue()
{
    double val = Value();
    QString prompt = m_prompt;
    if (prompt.isEmpty())
        prompt = toolTip();
    if (prompt.isEmpty())
        prompt = Caption();
    if (prompt.isEmpty())
        prompt = name();

    // Copies: a handler may replace itself while it runs.
    if (const TNotifyAskEvent before = BeforeAsk; before && !before(this, val))
        return false;
    if (!AskNumber(prompt.toStdString(), val, Desim(), m_minValue, m_maxValue))
        return false;
    if (const TNotifyAskEvent after = AfterAsk; after && !after(this, val))
        return false;

    SetValue(val);
    // SetValue wrote it already when AutoSave is on.
    if (!AutoSave())
        SaveValue();

    if (const TNotifyAskEvent afterSet = AfterSet)
        return afterSet(this, val);
    return true;
}
