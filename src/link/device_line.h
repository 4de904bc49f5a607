// DeviceLine: the settings window's row that says which device the port number names now. Its
// size comes from the form, never from its text. The whole text is shown where it fits and is
// always the tool tip; where it does not fit (the stored window is 130 pixels wide), the line
// shows a short form in which the port and what is wrong stay whole and the device's name
// gives way: "COM3 → usb-FTDI_F… (not present)". A click, or Space or Enter while it has the
// focus, asks for another device (activated).
#pragma once

#include <QFrame>
#include <QString>

namespace porvik {

class DeviceLine : public QFrame
{
    Q_OBJECT
public:
    explicit DeviceLine(QWidget *parent = nullptr);

    // The whole text, e.g. "COM3 → /dev/ttyS2 (not present)".
    QString text() const { return m_text; }
    // The whole text and its short form: the port ("COM3"), a short name for the device
    // ("ttyUSB0 FT232R USB UART") and what is wrong with it ("not present"; empty when nothing).
    void setText(const QString &text, const QString &port, const QString &device,
                 const QString &problem);
    // What fits the width now, as painted.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void activated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRect textRect() const;

    QString m_text;
    QString m_port;
    QString m_device;
    QString m_problem;
    bool m_pressed = false;
};

} // namespace porvik
