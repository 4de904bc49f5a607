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
    m_valuePanel = new BevelPanel(this);
    m_valuePanel->SetAlign(porvik::alClient);
    m_valuePanel->SetTextAlignment(Qt::AlignRight);
    m_valuePanel->SetColor(kValueColor);
    m_valuePanel->SetBevelInner(porvik::bvLowered);
    m_valuePanel->SetBevelWidth(4);

    m_iniSection = "-";
    m_autoSave = false;

    // No bevel of its own, and the parent's face.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);

    m_value = 0;
    m_desim = 0;

    m_captionPanel = new BevelPanel(this);
    m_captionPanel->SetTextAlignment(Qt::AlignLeft);
    m_captionPanel->SetBevelInner(porvik::bvNone);
    m_captionPanel->SetBevelOuter(porvik::bvNone);
    m_captionPanel->SetAlign(porvik::alLeft);
    // A cursor set on the control is not meant for the caption.
    m_captionPanel->QWidget::setCursor(Qt::ArrowCursor);

    m_valuePanel->OnClick = [this] {
        InnerClick(m_valuePanel);
    };
    m_captionPanel->OnClick = [this] {
        InnerClick(m_captionPanel);
    };

    SetLabelWidth(0);
    SetLabelHeight(12);
}

// Qt destroys the children in creation order: the value panel, then the caption panel.
TCounter::~TCounter() = default;

Qt::Alignment TCounter::Alignment() const
{
    return m_valuePanel->TextAlignment();
}

void TCounter::SetAlignment(Qt::Alignment alignment)
{
    m_valuePanel->SetTextAlignment(alignment);
}

QColor TCounter::Color() const
{
    return m_valuePanel->Color();
}

void TCounter::SetColor(const QColor &color)
{
    m_valuePanel->SetColor(color);
}

TBevelCut TCounter::BevelInner() const
{
    return m_valuePanel->BevelInner();
}

void TCounter::SetBevelInner(TBevelCut cut)
{
    m_valuePanel->SetBevelInner(cut);
}

TBevelCut TCounter::BevelOuter() const
{
    return m_valuePanel->BevelOuter();
}

void TCounter::SetBevelOuter(TBevelCut cut)
{
    m_valuePanel->SetBevelOuter(cut);
}

int TCounter::BevelWidth() const
{
    return m_valuePanel->BevelWidth();
}

void TCounter::SetBevelWidth(int width)
{
    if (width < 1)
        throw porvik::RangeError();
    m_valuePanel->SetBevelWidth(width);
}

void TCounter::SetOnClick(TNotifyEvent handler)
{
    m_onClick = std::move(handler);
}

QCursor TCounter::Cursor() const
{
    return cursor();
}

void TCounter::SetCursor(const QCursor &cursor)
{
    QWidget::setCursor(cursor);
    m_valuePanel->QWidget::setCursor(cursor);
}

QString TCounter::Caption() const
{
    return m_captionPanel->text();
}

void TCounter::SetCaption(const QString &caption)
{
    m_captionPanel->setText(caption);
}

void TCounter::SetLAlign(TAlign align)
{
    if (align == porvik::alTop || align == porvik::alBottom || align == porvik::alLeft
        || align == porvik::alRight)
        m_captionPanel->SetAlign(align);
    SetLabelWidth(m_labelWidth);
    SetLabelHeight(m_labelHeight);
}

TAlign TCounter::LAlign() const
{
    return m_captionPanel->Align();
}

void TCounter::SetLAlignment(Qt::Alignment alignment)
{
    m_captionPanel->SetTextAlignment(alignment);
}

Qt::Alignment TCounter::LAlignment() const
{
    return m_captionPanel->TextAlignment();
}

void TCounter::SetLabelWidth(int width)
{
    m_labelWidth = width;
    layoutPanels();
}

void TCounter::SetLabelHeight(int height)
{
    m_labelHeight = height;
    layoutPanels();
}

// The caption panel takes LabelWidth across a left or right edge and LabelHeight along a top
// or bottom one; the value panel fills what is left.
void TCounter::layoutPanels()
{
    const QRect area = contentsRect();
    const int w = std::clamp(m_labelWidth, 0, area.width());
    const int h = std::clamp(m_labelHeight, 0, area.height());
    QRect caption;
    QRect value = area;
    switch (m_captionPanel->Align()) {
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
    m_captionPanel->setGeometry(caption);
    m_valuePanel->setGeometry(value);
}

void TCounter::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutPanels();
}

void TCounter::SaveValue()
{
    if (m_iniSection == "-")
        return;
    const std::string path = IniFilePath(m_iniName);
    // IniName "-" names no file: nothing to write to.
    if (path.empty())
        return;
    porvik::IniFile ini(path);
    ini.writeString(GetSectionName(), GetKeyName(), GetAsString());
}

void TCounter::AutoSaveValue()
{
    if (!isLoading())
        SaveValue();
}

std::string TCounter::GetKeyName() const
{
    if (!m_saveName.empty())
        return m_saveName;
    std::string key = latin1(name());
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
    QString owner = control.ownerName();
    if (!control.owner() && control.widget()->parentWidget())
        owner = control.widget()->window()->objectName();
    return latin1(owner) + "-Params";
}

std::string TCounter::GetSectionName() const
{
    return m_iniSection.empty() ? AutoSectionName(*this) : m_iniSection;
}

void TCounter::SetValue(double v)
{
    m_value = v;
    m_valuePanel->setText(QString::fromLatin1(DoubleToStr(v, m_desim)));
    if (m_autoSave)
        AutoSaveValue();
}

void TCounter::SetDesim(int n)
{
    m_desim = n;
    SetValue(m_value);
}

void TCounter::AddValue(double x)
{
    SetValue(m_value + x);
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
    return DoubleToStr(m_value, m_desim);
}

void TCounter::SetAsInteger(int n)
{
    if (isLoading())
        return;
    SetValue(n);
}

int TCounter::GetAsInteger() const
{
    // Truncation toward zero must land in the 32-bit range; NaN fails the test as well.
    if (!(m_value > -2147483649.0 && m_value < 2147483648.0))
        throw porvik::InvalidOperation();
    return static_cast<int>(m_value);
}

void TCounter::loaded()
{
    Component::loaded();
    if (isDesigning() || m_iniSection == "-")
        return;
    porvik::IniFile ini(IniFilePath(m_iniName));
    SetValue(ReadDouble(ini, GetSectionName(), GetKeyName(), m_value));
}

void TCounter::InnerClick(QObject *)
{
    if (m_onClick)
        Click();
}

void TCounter::Click()
{
    if (!m_onClick)
        return;
    // The handler may replace OnClick while it runs.
    const TNotifyEvent handler = m_onClick;
    handler(this);
}

void TCounter::renamed(const QString &oldName, const QString &newName)
{
    SetCaption(porvik::captionAfterRename(Caption(), oldName, newName, porvik::classTail(this)));
}

void TCounter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    event->accept();
}

void TCounter::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (rect().contains(event->position().toPoint()))
        Click();
}

void TCounter::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}
