// A check box that takes the width its layout gives it, whatever the font: its caption asks for
// no room of its own and is drawn elided when it does not fit. Fixed-size rows of a stored form
// stay as stored, and a row of boxes never widens its window.
#pragma once

#include <QCheckBox>

namespace porvik {

class ElidingCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit ElidingCheckBox(QWidget *parent = nullptr);
    explicit ElidingCheckBox(const QString &text, QWidget *parent = nullptr);

    // The box alone; sizeHint still asks for the whole caption.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace porvik
