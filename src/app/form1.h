// TForm1: the main window. The user sends the text line or the hex line through the link and
// watches what comes back; every 10 ms TimerReadTimer fetches what the link has received and
// appends it to the text pane (Read) and the hex pane (LabelHex), which are two views of one
// ReceivedBytes.
#pragma once

#include "app/byte_panes.h"
#include "link/link_window.h"

#include <QWidget>
#include <memory>
#include <string>

class QKeyEvent;
class QTimer;

namespace Ui {
class TForm1;
}

namespace porvik {

// The text line as bytes: one Latin-1 byte per character, "?" for a character that has none.
std::string latin1Bytes(const QString &text);

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // opener is handed to the link; empty means the device the settings file names.
    explicit TForm1(PortOpener opener = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // Event handlers, called by the window's controls and its timer.
    void FormCreate();
    void FormDestroy();
    void ButtonSendClick();
    void ButtonSendHexClick();
    void ButtonClearClick();
    void ButtonOptionsClick();
    void TimerReadTimer();

    LinkWindow *link() const { return m_link.get(); }
    const ReceivedBytes &received() const { return m_received; }
    QTimer *timerRead() const { return TimerRead; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void appendReceived(const ShortString &bytes);

    std::unique_ptr<Ui::TForm1> ui;
    ReceivedBytes m_received;
    QTimer *TimerRead;
    PortOpener m_opener;
    std::unique_ptr<LinkWindow> m_link;
};

} // namespace porvik
