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

void BevelPanel::SetBevelInner(TBevelCut cut)
{
    FBevelInner = cut;
    updateMargins();
}

void BevelPanel::SetBevelOuter(TBevelCut cut)
{
    FBevelOuter = cut;
    updateMargins();
}

void BevelPanel::SetBevelWidth(int width)
{
    FBevelWidth = width;
    updateMargins();
}

void BevelPanel::SetColor(const QColor &color)
{
    FColor = color;
    if (color.isValid()) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, color);
        setPalette(pal);
    }
    setAutoFillBackground(color.isValid());
    update();
}

void BevelPanel::SetTextAlignment(Qt::Alignment alignment)
{
    setAlignment((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
}

void BevelPanel::updateMargins()
{
    const int m
        = (FBevelOuter != bvNone ? FBevelWidth : 0) + (FBevelInner != bvNone ? FBevelWidth : 0);
    setContentsMargins(m, m, m, m);
    update();
}

void BevelPanel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QPainter p(this);
    QRect r = rect();
    for (const TBevelCut cut : { FBevelOuter, FBevelInner }) {
        if (cut == bvNone)
            continue;
        if (cut != bvSpace)
            qDrawShadePanel(&p, r, palette(), cut == bvLowered, FBevelWidth);
        r.adjust(FBevelWidth, FBevelWidth, -FBevelWidth, -FBevelWidth);
    }
}

void BevelPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FPressed = true;
    event->accept();
}

void BevelPanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !FPressed)
        return;
    FPressed = false;
    if (rect().contains(event->position().toPoint()) && OnClick)
        OnClick();
}

// The second press of a double click is no new click.
void BevelPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

} // namespace porvik
