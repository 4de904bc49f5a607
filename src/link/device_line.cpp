#include "link/device_line.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace porvik {

namespace {

// Room between the bevel and the text, as the value panels leave it.
constexpr int kTextIndent = 2;

} // namespace

DeviceLine::DeviceLine(QWidget *parent)
    : QFrame(parent)
{
    // A raised bevel, like the parameters above it that also open a dialog when clicked.
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void DeviceLine::setText(const QString &text, const QString &port, const QString &device,
                         const QString &problem)
{
    m_port = port;
    m_device = device;
    m_problem = problem;
    if (text != m_text) {
        m_text = text;
        setToolTip(text);
        setAccessibleName(text);
    }
    update();
}

QString DeviceLine::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = textRect().width();
    if (metrics.horizontalAdvance(m_text) <= width)
        return m_text;
    const QString head = m_port + QStringLiteral(" → ");
    const QString tail = m_problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_problem);
    const int room = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
    // The device's name gives way first, but "COM3 → … (not present)" would say little more
    // than "COM3 (not present)".
    if (room >= metrics.horizontalAdvance(QStringLiteral("ttyS…")))
        return head + metrics.elidedText(m_device, Qt::ElideRight, room) + tail;
    if (!tail.isEmpty())
        return metrics.elidedText(m_port + tail, Qt::ElideRight, width);
    return metrics.elidedText(head + m_device, Qt::ElideRight, width);
}

QSize DeviceLine::sizeHint() const
{
    // Whatever the text and the font: the form gives the size.
    return { 0, minimumHeight() };
}

QSize DeviceLine::minimumSizeHint() const
{
    return sizeHint();
}

void DeviceLine::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setClipRect(contentsRect());
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = contentsRect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void DeviceLine::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QFrame::mousePressEvent(event);
    m_pressed = true;
    event->accept();
}

void DeviceLine::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QFrame::mouseReleaseEvent(event);
    // As with a button: letting go outside takes the click back.
    const bool click = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit activated();
}

void DeviceLine::keyPressEvent(QKeyEvent *event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Taken here, so Enter does not reach the window and press OK.
        event->accept();
        emit activated();
        return;
    }
    QFrame::keyPressEvent(event);
}

QRect DeviceLine::textRect() const
{
    return contentsRect().adjusted(kTextIndent, 0, -kTextIndent, 0);
}

} // namespace porvik
