// StatusLine: one line at the bottom of the main window with the port and its device, the rate
// and 8N1, the port's state, the bytes sent and received, the echo checks passed and failed,
// and the latest error. While a link test runs, its live figures stand in front. A click on it
// asks for the session log's window, a click on the link test's figures for the link test's
// window, and its context menu offers both.
//
// It learns of every new entry of the session log but draws at most a few times a second: the
// first entry after a quiet spell starts a short timer, and the line is brought up to date when
// it runs out. While nothing happens it does nothing at all.
#pragma once

#include "app/session_recorder.h"

#include <QFrame>
#include <QString>
#include <QTimer>

class QContextMenuEvent;

namespace porvik {

struct LogCounters;
class SessionLog;

// "COM3 → /dev/ttyUSB0, 9600 8N1, open | TX 5 B, RX 5 B | echo OK 1, failed 0 | Com485-3:Send
// waiting: …": the latest error only once there was one, and of a long device path its end.
// TX are the bytes the port took; RX every byte read, the sends' echoes and the stray bytes
// before them included, which follow in brackets when there are any; ", sending" while a send
// runs; "| line errors: frame 2, parity 0, ..." once the driver counted any since the open.
QString statusLineText(const LinkState &link, const LogCounters &counters);

class StatusLine : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kHeight = 19;
    static constexpr int kUpdateMs = 250;

    // log and recorder must outlive the line.
    StatusLine(SessionLog &log, const SessionRecorder &recorder, QWidget *parent = nullptr);
    ~StatusLine() override;

    // The text as last brought up to date.
    const QString &text() const { return m_text; }
    // Brings the text up to date now instead of when the timer runs out.
    void refresh();
    // The link test's live figures, shown in front of the rest; empty takes them away.
    void setLinkTestText(const QString &text);
    const QString &linkTestText() const { return m_linkTest; }
    // Times the text was brought up to date; lets tests see that entries are coalesced.
    int updateCount() const { return m_updateCount; }
    bool updatePending() const { return m_timer.isActive(); }

signals:
    void clicked();
    void linkTestRequested();
    void monitorRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QRect textArea() const { return contentsRect().adjusted(4, 0, -4, 0); }

    SessionLog &m_log;
    const SessionRecorder &m_recorder;
    int m_listener = 0;
    QString m_text;
    QString m_linkTest;
    int m_updateCount = 0;
    QTimer m_timer;
};

} // namespace porvik
