/*
 * A QLabel that paints up to two bevels over its own label painting and keeps their width as
 * contents margins, so the text sits inside them. Each bevel or width setter recomputes the
 * margins, and the face colour fills the background through the palette's Window role. A left
 * press followed by a release inside the panel calls onClick.
 */
#include "values/bevel_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace porvik {

BevelPanel::BevelPanel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    updateMargins();
}

void BevelPanel::setBevelInner(BevelCut cut)
{
    m_bevelInner = cut;
    updateMargins();
}

void BevelPanel::setBevelOuter(BevelCut cut)
{
    m_bevelOuter = cut;
    updateMargins();
}

void BevelPanel::setBevelWidth(int width)
{
    m_bevelWidth = width;
    updateMargins();
}

void BevelPanel::setColor(const QColor &color)
{
    m_color = color;
    // An invalid colour leaves the palette alone and only turns auto-fill off, so the parent shows
    // through.
    if (color.isValid()) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, color);
        setPalette(pal);
    }
    setAutoFillBackground(color.isValid());
    update();
}

void BevelPanel::setTextAlignment(Qt::Alignment alignment)
{
    // Any vertical part of the alignment given is replaced by vertical centring.
    setAlignment((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
}

void BevelPanel::updateMargins()
{
    // Each bevel that is not None takes one width, Space included: an outer Raised and an inner
    // Lowered bevel at width 2 give margins of 4 on every side.
    const int m = (m_bevelOuter != BevelCut::None ? m_bevelWidth : 0)
        + (m_bevelInner != BevelCut::None ? m_bevelWidth : 0);
    setContentsMargins(m, m, m, m);
    update();
}

void BevelPanel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QPainter p(this);
    QRect r = rect();
    // The outer bevel is drawn on the full rectangle and the inner one a width further in; Space
    // keeps its room but draws nothing.
    for (const BevelCut cut : { m_bevelOuter, m_bevelInner }) {
        if (cut == BevelCut::None)
            continue;
        if (cut != BevelCut::Space)
            qDrawShadePanel(&p, r, palette(), cut == BevelCut::Lowered, m_bevelWidth);
        r.adjust(m_bevelWidth, m_bevelWidth, -m_bevelWidth, -m_bevelWidth);
    }
}

void BevelPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    event->accept();
}

void BevelPanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A release counts only after a left press on this panel. A release outside the panel clears
    // the flag without a click.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (rect().contains(event->position().toPoint()) && onClick)
        onClick();
}

// The second press of a double click is no new click.
void BevelPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // m_pressed is left unset here, so the release that follows returns early.
    event->accept();
}

} // namespace porvik
