#include "controls/param_control.h"

#include "numpad/numerot.h"

TkParam::TkParam(QWidget *parent)
    : TCounter(parent)
{
    SetBevelWidth(1);
    FPrompt.clear();
    SetSaveName({});
    SetIniName({});
    // Unlike a plain value panel, a parameter loads and saves in its owner's section.
    SetIniSection({});
    FMinValue = 0;
    FMaxValue = 100000;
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
    QString prompt = FPrompt;
    if (prompt.isEmpty())
        prompt = toolTip();
    if (prompt.isEmpty())
        prompt = Caption();
    if (prompt.isEmpty())
        prompt = Name();

    // Copies: a handler may replace itself while it runs.
    if (const TNotifyAskEvent before = BeforeAsk; before && !before(this, val))
        return false;
    if (!AskNumber(prompt.toStdString(), val, Desim(), FMinValue, FMaxValue))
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
