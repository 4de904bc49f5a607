#include "params/KParam.h"

#include "numpad/numerot.h"
#include "params/caption_rename.h"
#include "params/settings.h"
#include "platform/inifile.h"

namespace {

std::string latin1(const QString &s)
{
    return s.toLatin1().toStdString();
}

} // namespace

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
    return latin1(Name());
}

std::string TkCheckBox::GetSectionName() const
{
    return FIniSection.empty() ? AutoSectionName(*this) : FIniSection;
}

void TkCheckBox::SaveValue()
{
    if (FIniSection == "-")
        return;
    const std::string path = IniFilePath(FIniName);
    // IniName "-" names no file: nothing to write to.
    if (path.empty())
        return;
    TIniFile ini(path);
    WriteDouble(ini, GetSectionName(), GetKeyName(), isChecked() ? 1 : 0);
}

void TkCheckBox::Loaded()
{
    Component::Loaded();
    if (Designing() || FIniSection == "-")
        return;
    TIniFile ini(IniFilePath(FIniName));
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
    disconnect(FPendingSave);
    FPendingSave = connect(this, &QAbstractButton::clicked, this, &TkCheckBox::SaveValue,
                           Qt::SingleShotConnection);
}

void TkCheckBox::Renamed(const QString &oldName, const QString &newName)
{
    // A caption that is still the old name follows the new one, except while the form loads.
    if (text() == oldName && !Loading())
        setText(newName);
    setText(porvik::captionAfterRename(text(), oldName, newName, porvik::classTail(this)));
}
