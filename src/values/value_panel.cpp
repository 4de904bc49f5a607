#include "values/value_panel.h"

#include "values/caption_rename.h"
#include "values/number_text.h"
#include "values/settings.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>

using porvik::BevelPanel;
using porvik::TAlign;
using porvik::TBevelCut;

namespace {

// RGB(255, 255, 128): the light-yellow face of the value.
const QColor kValueColor(255, 255, 128);

std::string latin1(const QString &s)
{
    return s.toLatin1().toStdString();
}

} // namespace

TCounter::TCounter(QWidget *parent)
    : QFrame(parent)
    , Component(this)
{
    FValuePanel = new BevelPanel(this);
    FValuePanel->SetAlign(porvik::alClient);
    FValuePanel->SetTextAlignment(Qt::AlignRight);
    FValuePanel->SetColor(kValueColor);
    FValuePanel->SetBevelInner(porvik::bvLowered);
    FValuePanel->SetBevelWidth(4);

    FIniSection = "-";
    FAutoSave = false;

    // No bevel of its own, and the parent's face.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);

    FValue = 0;
    FDesim = 0;

    FCaptionPanel = new BevelPanel(this);
    FCaptionPanel->SetTextAlignment(Qt::AlignLeft);
    FCaptionPanel->SetBevelInner(porvik::bvNone);
    FCaptionPanel->SetBevelOuter(porvik::bvNone);
    FCaptionPanel->SetAlign(porvik::alLeft);
    // A cursor set on the control is not meant for the caption.
    FCaptionPanel->QWidget::setCursor(Qt::ArrowCursor);

    FValuePanel->OnClick = [this] {
        InnerClick(FValuePanel);
    };
    FCaptionPanel->OnClick = [this] {
        InnerClick(FCaptionPanel);
    };

    SetLabelWidth(0);
    SetLabelHeight(12);
}

// Qt destroys the children in creation order: the value panel, then the caption panel.
TCounter::~TCounter() = default;

Qt::Alignment TCounter::Alignment() const
{
    return FValuePanel->TextAlignment();
}

void TCounter::SetAlignment(Qt::Alignment alignment)
{
    FValuePanel->SetTextAlignment(alignment);
}

QColor TCounter::Color() const
{
    return FValuePanel->Color();
}

void TCounter::SetColor(const QColor &color)
{
    FValuePanel->SetColor(color);
}

TBevelCut TCounter::BevelInner() const
{
    return FValuePanel->BevelInner();
}

void TCounter::SetBevelInner(TBevelCut cut)
{
    FValuePanel->SetBevelInner(cut);
}

TBevelCut TCounter::BevelOuter() const
{
    return FValuePanel->BevelOuter();
}

void TCounter::SetBevelOuter(TBevelCut cut)
{
    FValuePanel->SetBevelOuter(cut);
}

int TCounter::BevelWidth() const
{
    return FValuePanel->BevelWidth();
}

void TCounter::SetBevelWidth(int width)
{
    if (width < 1)
        throw porvik::ERangeError();
    FValuePanel->SetBevelWidth(width);
}

void TCounter::SetOnClick(TNotifyEvent handler)
{
    FOnClick = std::move(handler);
}

QCursor TCounter::Cursor() const
{
    return cursor();
}

void TCounter::SetCursor(const QCursor &cursor)
{
    QWidget::setCursor(cursor);
    FValuePanel->QWidget::setCursor(cursor);
}

QString TCounter::Caption() const
{
    return FCaptionPanel->text();
}

void TCounter::SetCaption(const QString &caption)
{
    FCaptionPanel->setText(caption);
}

void TCounter::SetLAlign(TAlign align)
{
    if (align == porvik::alTop || align == porvik::alBottom || align == porvik::alLeft
        || align == porvik::alRight)
        FCaptionPanel->SetAlign(align);
    SetLabelWidth(FLabelWidth);
    SetLabelHeight(FLabelHeight);
}

TAlign TCounter::LAlign() const
{
    return FCaptionPanel->Align();
}

void TCounter::SetLAlignment(Qt::Alignment alignment)
{
    FCaptionPanel->SetTextAlignment(alignment);
}

Qt::Alignment TCounter::LAlignment() const
{
    return FCaptionPanel->TextAlignment();
}

void TCounter::SetLabelWidth(int width)
{
    FLabelWidth = width;
    layoutPanels();
}

void TCounter::SetLabelHeight(int height)
{
    FLabelHeight = height;
    layoutPanels();
}

// The caption panel takes LabelWidth across a left or right edge and LabelHeight along a top
// or bottom one; the value panel fills what is left.
void TCounter::layoutPanels()
{
    const QRect area = contentsRect();
    const int w = std::clamp(FLabelWidth, 0, area.width());
    const int h = std::clamp(FLabelHeight, 0, area.height());
    QRect caption;
    QRect value = area;
    switch (FCaptionPanel->Align()) {
    case porvik::alTop:
        caption = QRect(area.left(), area.top(), area.width(), h);
        value.setTop(area.top() + h);
        break;
    case porvik::alBottom:
        caption = QRect(area.left(), area.bottom() + 1 - h, area.width(), h);
        value.setBottom(area.bottom() - h);
        break;
    case porvik::alRight:
        caption = QRect(area.right() + 1 - w, area.top(), w, area.height());
        value.setRight(area.right() - w);
        break;
    default:
        caption = QRect(area.left(), area.top(), w, area.height());
        value.setLeft(area.left() + w);
        break;
    }
    FCaptionPanel->setGeometry(caption);
    FValuePanel->setGeometry(value);
}

void TCounter::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutPanels();
}

void TCounter::SaveValue()
{
    if (FIniSection == "-")
        return;
    const std::string path = IniFilePath(FIniName);
    // IniName "-" names no file: nothing to write to.
    if (path.empty())
        return;
    porvik::IniFile ini(path);
    ini.writeString(GetSectionName(), GetKeyName(), GetAsString());
}

void TCounter::AutoSaveValue()
{
    if (!Loading())
        SaveValue();
}

std::string TCounter::GetKeyName() const
{
    if (!FSaveName.empty())
        return FSaveName;
    std::string key = latin1(Name());
    for (const std::string word : { "Param", "Counter" }) {
        const std::size_t at = key.find(word);
        if (at != std::string::npos)
            key.erase(0, at + word.size());
    }
    return key;
}

std::string AutoSectionName(const porvik::Component &control)
{
    // Every control of the program has an owner; one built without takes its window's name.
    QString owner = control.OwnerName();
    if (!control.Owner() && control.widget()->parentWidget())
        owner = control.widget()->window()->objectName();
    return latin1(owner) + "-Params";
}

std::string TCounter::GetSectionName() const
{
    return FIniSection.empty() ? AutoSectionName(*this) : FIniSection;
}

void TCounter::SetValue(double v)
{
    FValue = v;
    FValuePanel->setText(QString::fromLatin1(DoubleToStr(v, FDesim)));
    if (FAutoSave)
        AutoSaveValue();
}

void TCounter::SetDesim(int n)
{
    FDesim = n;
    SetValue(FValue);
}

void TCounter::AddValue(double x)
{
    SetValue(FValue + x);
}

void TCounter::SetAsString(const std::string &s)
{
    try {
        SetValue(StrToDouble(s));
    } catch (const porvik::Error &) {
        SetValue(0);
    }
}

std::string TCounter::GetAsString() const
{
    return DoubleToStr(FValue, FDesim);
}

void TCounter::SetAsInteger(int n)
{
    if (Loading())
        return;
    SetValue(n);
}

int TCounter::GetAsInteger() const
{
    // Truncation toward zero must land in the 32-bit range; NaN fails the test as well.
    if (!(FValue > -2147483649.0 && FValue < 2147483648.0))
        throw porvik::EInvalidOp();
    return static_cast<int>(FValue);
}

void TCounter::Loaded()
{
    Component::Loaded();
    if (Designing() || FIniSection == "-")
        return;
    porvik::IniFile ini(IniFilePath(FIniName));
    SetValue(ReadDouble(ini, GetSectionName(), GetKeyName(), FValue));
}

void TCounter::InnerClick(QObject *)
{
    if (FOnClick)
        Click();
}

void TCounter::Click()
{
    if (!FOnClick)
        return;
    // The handler may replace OnClick while it runs.
    const TNotifyEvent handler = FOnClick;
    handler(this);
}

void TCounter::Renamed(const QString &oldName, const QString &newName)
{
    SetCaption(porvik::captionAfterRename(Caption(), oldName, newName, porvik::classTail(this)));
}

void TCounter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FPressed = true;
    event->accept();
}

void TCounter::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !FPressed)
        return;
    FPressed = false;
    if (rect().contains(event->position().toPoint()))
        Click();
}

void TCounter::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}
