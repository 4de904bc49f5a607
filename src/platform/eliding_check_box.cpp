/*
 * A check box whose minimum width is its indicator alone and whose caption is painted elided to
 * the room the style leaves beside the indicator.
 */
#include "platform/eliding_check_box.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace porvik {

ElidingCheckBox::ElidingCheckBox(QWidget *parent)
    : ElidingCheckBox(QString(), parent)
{
}

ElidingCheckBox::ElidingCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    // A plain check box may not shrink below its caption; this one may, down to the box.
    QSizePolicy policy = sizePolicy();
    // Preferred lets a layout shrink the box down to minimumSizeHint while sizeHint still offers
    // the full caption width.
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(policy);
}

QSize ElidingCheckBox::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // Measured with no text, so the hint is the indicator plus the style's margins.
    option.text.clear();
    const QSize indicator(style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this),
                          style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this));
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, indicator, this);
}

void ElidingCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect caption = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    option.text = option.fontMetrics.elidedText(option.text, Qt::ElideRight, caption.width(),
                                                Qt::TextShowMnemonic);
    painter.drawControl(QStyle::CE_CheckBox, option);
}

} // namespace porvik
