/*
 * ValuePanel builds its face from two BevelPanel children: a caption docked to one edge and a
 * value label filling the rest, both placed by layoutPanels whenever a label size, the dock edge
 * or the control's size changes. The number lives in m_value, and setValue is the one path that
 * updates the shown text (formatNumber with m_decimals and thousand grouping) and, with autoSave
 * on, writes it out. loaded reads the stored number once through readNumber, and saveValue writes
 * it as ungrouped text with the panel's decimals. Presses and releases on the frame and clicks on
 * either inner label all end in click(), which hands the control itself to onClick.
 */
#include "values/value_panel.h"

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "values/caption_rename.h"
#include "values/number_text.h"
#include "values/setting_names.h"
#include "values/settings.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>

namespace porvik {

namespace {

// RGB(255, 255, 128): the light-yellow face of the value.
const QColor kValueColor(255, 255, 128);

} // namespace

ValuePanel::ValuePanel(QWidget *parent)
    : QFrame(parent)
    , Component(this)
{
    m_valueLabel = new BevelPanel(this);
    m_valueLabel->setAlign(Align::Client);
    m_valueLabel->setTextAlignment(Qt::AlignRight);
    m_valueLabel->setColor(kValueColor);
    m_valueLabel->setBevelInner(BevelCut::Lowered);
    m_valueLabel->setBevelWidth(4);

    // Section "-" means a fresh panel neither loads nor saves until a form sets IniSection.
    m_iniSection = "-";
    m_autoSave = false;

    // No bevel of its own, and the parent's face.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);

    m_value = 0;
    m_decimals = 0;

    m_captionLabel = new BevelPanel(this);
    m_captionLabel->setTextAlignment(Qt::AlignLeft);
    m_captionLabel->setBevelInner(BevelCut::None);
    m_captionLabel->setBevelOuter(BevelCut::None);
    m_captionLabel->setAlign(Align::Left);
    // A cursor set on the control is not meant for the caption.
    m_captionLabel->QWidget::setCursor(Qt::ArrowCursor);

    // The labels report their own clicks, so clicks on them reach onClick just as clicks on the
    // bare frame do.
    m_valueLabel->onClick = [this] {
        innerClick(m_valueLabel);
    };
    m_captionLabel->onClick = [this] {
        innerClick(m_captionLabel);
    };

    // Both setters run layoutPanels; with the caption docked left, width 0 gives it no room and
    // the value label takes the whole area.
    setLabelWidth(0);
    setLabelHeight(12);
}

// Qt destroys the children in creation order: the value panel, then the caption panel.
ValuePanel::~ValuePanel() = default;

Qt::Alignment ValuePanel::alignment() const
{
    return m_valueLabel->textAlignment();
}

void ValuePanel::setAlignment(Qt::Alignment alignment)
{
    m_valueLabel->setTextAlignment(alignment);
}

QColor ValuePanel::color() const
{
    return m_valueLabel->color();
}

void ValuePanel::setColor(const QColor &color)
{
    m_valueLabel->setColor(color);
}

BevelCut ValuePanel::bevelInner() const
{
    return m_valueLabel->bevelInner();
}

void ValuePanel::setBevelInner(BevelCut cut)
{
    m_valueLabel->setBevelInner(cut);
}

BevelCut ValuePanel::bevelOuter() const
{
    return m_valueLabel->bevelOuter();
}

void ValuePanel::setBevelOuter(BevelCut cut)
{
    m_valueLabel->setBevelOuter(cut);
}

int ValuePanel::bevelWidth() const
{
    return m_valueLabel->bevelWidth();
}

void ValuePanel::setBevelWidth(int width)
{
    if (width < 1)
        throw RangeError();
    m_valueLabel->setBevelWidth(width);
}

void ValuePanel::setOnClick(ClickHandler handler)
{
    m_onClick = std::move(handler);
}

void ValuePanel::setCursor(const QCursor &cursor)
{
    QWidget::setCursor(cursor);
    m_valueLabel->QWidget::setCursor(cursor);
}

QString ValuePanel::caption() const
{
    return m_captionLabel->text();
}

void ValuePanel::setCaption(const QString &caption)
{
    m_captionLabel->setText(caption);
}

void ValuePanel::setLabelAlign(Align align)
{
    // Any other Align keeps the current dock edge, but the sizes are still applied again.
    if (align == Align::Top || align == Align::Bottom || align == Align::Left
        || align == Align::Right)
        m_captionLabel->setAlign(align);
    setLabelWidth(m_labelWidth);
    setLabelHeight(m_labelHeight);
}

Align ValuePanel::labelAlign() const
{
    return m_captionLabel->align();
}

void ValuePanel::setLabelAlignment(Qt::Alignment alignment)
{
    m_captionLabel->setTextAlignment(alignment);
}

Qt::Alignment ValuePanel::labelAlignment() const
{
    return m_captionLabel->textAlignment();
}

void ValuePanel::setLabelWidth(int width)
{
    m_labelWidth = width;
    layoutPanels();
}

void ValuePanel::setLabelHeight(int height)
{
    m_labelHeight = height;
    layoutPanels();
}

// The caption panel takes LabelWidth across a left or right edge and LabelHeight along a top
// or bottom one; the value panel fills what is left.
void ValuePanel::layoutPanels()
{
    // Sizes are clamped to the area. For example, an area 100 wide at x 0 with LabelWidth 30
    // docked right gives a caption at x 70..99 and a value ending at x 69. A LabelWidth of 150
    // shrinks the value to zero width.
    const QRect area = contentsRect();
    const int w = std::clamp(m_labelWidth, 0, area.width());
    const int h = std::clamp(m_labelHeight, 0, area.height());
    QRect caption;
    QRect value = area;
    switch (m_captionLabel->align()) {
    case Align::Top:
        caption = QRect(area.left(), area.top(), area.width(), h);
        value.setTop(area.top() + h);
        break;
    case Align::Bottom:
        caption = QRect(area.left(), area.bottom() + 1 - h, area.width(), h);
        value.setBottom(area.bottom() - h);
        break;
    case Align::Right:
        caption = QRect(area.right() + 1 - w, area.top(), w, area.height());
        value.setRight(area.right() - w);
        break;
    default:
        caption = QRect(area.left(), area.top(), w, area.height());
        value.setLeft(area.left() + w);
        break;
    }
    m_captionLabel->setGeometry(caption);
    m_valueLabel->setGeometry(value);
}

void ValuePanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutPanels();
}

void ValuePanel::saveValue()
{
    // An empty IniSection becomes the owner's automatic section here. The text keeps exactly
    // m_decimals decimals, so digits beyond them are not stored.
    if (std::optional<IniFile> file = controlFileForWriting(m_iniName, m_iniSection))
        file->writeString(sectionName(), keyName(), storedNumberText(m_value, m_decimals));
}

void ValuePanel::autoSaveValue()
{
    if (!isLoading())
        saveValue();
}

std::string ValuePanel::keyName() const
{
    if (!m_saveName.empty())
        return m_saveName;
    std::string key = nameAsKey(*this);
    // Both cuts run in turn: "MyParamCounterBaud" loses "MyParam" to give "CounterBaud", then
    // "Counter" to give "Baud". A name with neither word stays whole.
    for (const std::string word : { "Param", "Counter" }) {
        const std::size_t at = key.find(word);
        if (at != std::string::npos)
            key.erase(0, at + word.size());
    }
    return key;
}

std::string ValuePanel::sectionName() const
{
    return m_iniSection.empty() ? autoSectionName(*this) : m_iniSection;
}

void ValuePanel::setValue(double v)
{
    m_value = v;
    m_valueLabel->setText(QString::fromLatin1(formatNumber(v, m_decimals)));
    if (m_autoSave)
        autoSaveValue();
}

void ValuePanel::setDecimals(int n)
{
    m_decimals = n;
    // Rerunning setValue shows the value with the new decimals and, with autoSave on, stores it
    // again.
    setValue(m_value);
}

void ValuePanel::addValue(double x)
{
    setValue(m_value + x);
}

void ValuePanel::setAsString(const std::string &s)
{
    // Any Error from parsing or from the save inside setValue ends in setValue(0). m_value is set
    // before that save, so it is 0 even if the second save raises too.
    try {
        setValue(parseNumber(s));
    } catch (const Error &) {
        setValue(0);
    }
}

std::string ValuePanel::asString() const
{
    return formatNumber(m_value, m_decimals);
}

void ValuePanel::setAsInteger(int n)
{
    if (isLoading())
        return;
    setValue(n);
}

int ValuePanel::asInteger() const
{
    // Truncation toward zero must land in the 32-bit range; NaN fails the test as well.
    if (!(m_value > -2147483649.0 && m_value < 2147483648.0))
        throw InvalidOperation();
    return static_cast<int>(m_value);
}

void ValuePanel::loaded()
{
    Component::loaded();
    // The current m_value is the fallback, so a missing or unreadable key keeps the value the form
    // set.
    if (isDesigning() || m_iniSection == "-")
        return;
    // A panel without decimals never stored a fraction: "19.200" there is a grouped 19200.
    const StoredNumber kind = m_decimals <= 0 ? StoredNumber::Whole : StoredNumber::Any;
    setValue(
        readNumber(IniFile(settingsFilePath(m_iniName)), sectionName(), keyName(), m_value, kind));
}

void ValuePanel::innerClick(QObject *)
{
    // The sender label is ignored; click passes the ValuePanel itself to the handler.
    if (m_onClick)
        click();
}

void ValuePanel::click()
{
    if (!m_onClick)
        return;
    // The handler may replace onClick while it runs.
    const ClickHandler handler = m_onClick;
    handler(this);
}

void ValuePanel::renamed(const QString &oldName, const QString &newName)
{
    setCaption(captionAfterRename(caption(), oldName, newName, classTail(designedClassName())));
}

void ValuePanel::mousePressEvent(QMouseEvent *event)
{
    // A click needs a left press on the control first, so a press that began elsewhere and ends
    // here does nothing.
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    event->accept();
}

void ValuePanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    // Releasing outside the control cancels the click.
    if (rect().contains(event->position().toPoint()))
        click();
}

void ValuePanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a double click here rather than to mousePressEvent, so
    // m_pressed stays false and that second release gives no click.
    event->accept();
}

} // namespace porvik
