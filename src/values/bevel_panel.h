// BevelPanel: the bevelled panel that value panels are built from. One line of text inside an
// outer and an inner bevel, a face colour, and a click callback fired once per click (press
// and release of the left button on the panel).
#pragma once

#include <QLabel>
#include <functional>

namespace porvik {

enum class BevelCut { None, Lowered, Raised, Space };

// Where a panel sits in its parent: docked to one edge, filling what is left, or free.
enum class Align { None, Top, Bottom, Left, Right, Client };

class BevelPanel : public QLabel
{
public:
    explicit BevelPanel(QWidget *parent = nullptr);

    BevelCut bevelInner() const { return m_bevelInner; }
    void setBevelInner(BevelCut cut);
    BevelCut bevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(BevelCut cut);
    int bevelWidth() const { return m_bevelWidth; }
    void setBevelWidth(int width);

    // The face colour; an invalid colour shows the parent's face through the panel.
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // Horizontal text alignment; the text is always centred vertically.
    Qt::Alignment textAlignment() const { return alignment() & Qt::AlignHorizontal_Mask; }
    void setTextAlignment(Qt::Alignment alignment);

    // The panel's edge alignment in its parent; the parent lays it out.
    Align align() const { return m_align; }
    void setAlign(Align align) { m_align = align; }

    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void updateMargins();

    BevelCut m_bevelInner = BevelCut::None;
    BevelCut m_bevelOuter = BevelCut::Raised;
    int m_bevelWidth = 1;
    QColor m_color;
    Align m_align = Align::None;
    bool m_pressed = false;
};

} // namespace porvik
