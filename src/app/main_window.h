// MainWindow: the main window. The user sends the text line or the hex line through the link
// and watches what comes back. The link reads on a thread of its own (link/link_thread.h) as
// bytes arrive; pollReceived, at the screen's pace, appends what it read to the text pane
// (Read) and the hex pane (LabelHex), which are two views of one ReceivedBytes
// (byte_panes.h), and to the capture file when the settings name one (capture_file.h). The hex line is read by hex_line.h; main.cpp
// starts it all.
//
// What the link does goes into one session log through a SessionRecorder
// (session_recorder.h), and from there into the optional log file named in the settings file
// (log_settings.h), the status line at the bottom (status_line.h) and the log window, which a
// click on the status line or Alt+L opens.
//
// Alt+T, or the status line's context menu, opens the link test's window (linktest/), whose
// frames go through the same link: each run's summary becomes an entry of the session log,
// and its live figures stand in the status line while it runs.
//
// Alt+M, or the same menu, opens the bus monitor (monitor/monitor_window.h), which listens on
// ports of its own; while it listens, the send controls here are unavailable and say why.
#pragma once

#include "app/byte_panes.h"
#include "app/capture_file.h"
#include "app/frame_recorder.h"
#include "app/session_recorder.h"
#include "link/link_window.h"
#include "log/log_file.h"
#include "log/session_log.h"

#include <QWidget>
#include <memory>
#include <string>
#include <string_view>

class QKeyEvent;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace porvik {

class LinkFrameSender;
class LinkTestSources;
class LinkTestWindow;
class LogWindow;
class MonitorWindow;
class StatusLine;

// The text line as bytes: one Latin-1 byte per character, "?" for a character that has none.
std::string latin1Bytes(const QString &text);

class MainWindow : public QWidget
{
    Q_OBJECT
public:
    // opener is handed to the link; empty means the device the settings file names.
    explicit MainWindow(PortOpener opener = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

public slots:
    // The text line to the link, at most 255 bytes of it.
    void sendText();
    // The hex line, read as bytes, to the link.
    void sendHex();
    void clearPanes();
    // Shows the link's settings window beside this one.
    void showOptions();
    // Moves what the link's thread has received into the panes (and what it told into the
    // session log). The link window calls it at the screen's pace while bytes come, and at
    // once when a send has finished.
    void pollReceived();
    void lookForFrameEnd();
    // Greys the send buttons while a send runs.
    void showSending(bool sending);
    // Shows the session log's window and brings it to the front.
    void showLog();
    // Shows the link test's window and brings it to the front; nothing without a link.
    void showLinkTest();
    // Shows the bus monitor's window and brings it to the front.
    void showMonitor();

public:
    LinkWindow *linkWindow() const { return m_link.get(); }
    const ReceivedBytes &received() const { return m_received; }
    SessionLog &sessionLog() { return m_sessionLog; }
    LogFile &logFile() { return m_logFile; }
    SessionRecorder &recorder() { return m_recorder; }
    FrameRecorder &frames() { return m_frames; }
    StatusLine *statusLine() const { return m_statusLine; }
    LogWindow *logWindow() const { return m_logWindow; }
    LinkTestWindow *linkTestWindow() const { return m_linkTest; }
    MonitorWindow *monitorWindow() const { return m_monitor; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The link and its first opening; an error there is shown and the window goes on.
    void createLink();
    void appendReceived(std::string_view bytes);
    // To the link, with the CRC when "Append CRC-16 (Modbus)" is ticked (raises Error for an
    // empty line then, which the error box shows).
    void sendLine(ShortString bytes);
    // The session log, its file and its window as the settings file says.
    void setUpSessionLog();
    void setDebugLines(bool on);
    void setLogFileSetting(const QString &path);
    // A frame gap typed in the frames view: taken and stored, or refused with the reason and
    // the gap in force kept.
    void setFrameGap(const QString &text);
    // The link test over the link; its summary and live figures go to the log and status line.
    void createLinkTest();
    void createMonitor();
    // The send buttons as a send that runs and a monitor that listens allow.
    void updateSendControls();

    std::unique_ptr<Ui::MainWindow> ui;
    ReceivedBytes m_received;
    // Collects the chunks the link delivers, for the panes.
    struct PaneFeed final : LinkEvents
    {
        std::string bytes;
        void received(const ShortString &chunk, const ReceiveStamp &) override { bytes += chunk; }
    } m_paneFeed;
    PortOpener m_opener;
    // Before the link: the link tells of its closing as it goes.
    SessionLog m_sessionLog;
    LogFile m_logFile;
    SessionRecorder m_recorder { m_sessionLog };
    // Received bytes into frames, as FRAME entries; settled by m_frameTimer once the line rests.
    FrameRecorder m_frames { m_sessionLog };
    QTimer *m_frameTimer = nullptr;
    // When the last delivery began, and whether the frame timer was left to the delivery due.
    std::chrono::steady_clock::time_point m_deliveredFrom;
    bool m_frameLookDeferred = false;
    StatusLine *m_statusLine = nullptr;
    LogWindow *m_logWindow = nullptr;
    std::unique_ptr<LinkWindow> m_link;
    // After the link, which they use.
    std::unique_ptr<LinkFrameSender> m_frameSender;
    std::unique_ptr<LinkTestSources> m_linkTestSources;
    LinkTestWindow *m_linkTest = nullptr;
    std::unique_ptr<CaptureFile> m_capture;
    MonitorWindow *m_monitor = nullptr;
    bool m_sending = false;
};

} // namespace porvik
