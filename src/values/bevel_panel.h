// BevelPanel: the bevelled panel that value panels are built from. One line of text inside an
// outer and an inner bevel, a face colour, and a click callback fired once per click (press
// and release of the left button on the panel).
#pragma once

#include <QLabel>
#include <functional>

namespace porvik {

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// Where a panel sits in its parent: docked to one edge, filling what is left, or free.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class BevelPanel : public QLabel
{
public:
    explicit BevelPanel(QWidget *parent = nullptr);

    TBevelCut BevelInner() const { return m_bevelInner; }
    void SetBevelInner(TBevelCut cut);
    TBevelCut BevelOuter() const { return m_bevelOuter; }
    void SetBevelOuter(TBevelCut cut);
    int BevelWidth() const { return m_bevelWidth; }
    void SetBevelWidth(int width);

    // The face colour; an invalid colour shows the parent's face through the panel.
    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);

    // Horizontal text alignment; the text is always centred vertically.
    Qt::Alignment TextAlignment() const { return alignment() & Qt::AlignHorizontal_Mask; }
    void SetTextAlignment(Qt::Alignment alignment);

    // The panel's edge alignment in its parent; the parent lays it out.
    TAlign Align() const { return m_align; }
    void SetAlign(TAlign align) { m_align = align; }

    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void updateMargins();

    TBevelCut m_bevelInner = bvNone;
    TBevelCut m_bevelOuter = bvRaised;
    int m_bevelWidth = 1;
    QColor m_color;
    TAlign m_align = alNone;
    bool m_pressed = false;
};

} // namespace porvik
