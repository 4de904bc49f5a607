// The session log's window, "Session log": a check box per kind to show or hide it, "Save…",
// which writes the rows the view shows (every held entry of the kinds ticked, not only those on
// screen, and the note on dropped entries) to a text file, "Log file…" / "No log file",
// which set or stop the log file and show its state, and "Debug lines", which asks for the
// link's per-transfer lines (whoever feeds the log acts on it). The window does not own the
// log or the log file.
//
// "Frames" turns the window into the frames view: only the FRAME rows (received bytes split
// at idle gaps) and the TX rows between them, with the frame gap to split at ("Frame gap
// (ms)", empty for the default of 3.5 characters) and a note on what a frame's stamps mean.
// Whoever feeds the log checks a typed gap and answers with setFrameGapText.
#pragma once

#include "log/log_entry.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace porvik {

class LogFile;
class LogView;
class SessionLog;

class LogWindow : public QWidget
{
    Q_OBJECT
public:
    // log must outlive the window.
    explicit LogWindow(SessionLog &log, QWidget *parent = nullptr);

    LogView *view() const { return m_view; }
    // The log file that "Log file…" sets and whose state the window shows; nullptr for none
    // (the controls are then disabled). Not owned.
    void setLogFile(LogFile *file);
    // Ticks "Debug lines" without telling debugLinesChanged.
    void setDebugLines(bool on);
    bool debugLines() const;

    // Turns the frames view on or off, as "Frames" does.
    void setFramesMode(bool on);
    bool framesMode() const;
    // Shows the frame gap in force (empty: the default), without telling frameGapEntered.
    void setFrameGapText(const QString &text);
    QLineEdit *frameGapEdit() const { return m_frameGapEdit; }

public slots:
    // "Save…": asks for a file and writes what the view shows. False when nothing was written.
    bool saveShown();
    // "Log file…": asks for a file and sends every following entry there.
    void chooseLogFile();
    // "No log file".
    void stopLogFile();

signals:
    // The log file was set (empty: stopped), for the settings file.
    void logFileChanged(const QString &path);
    // The user ticked or cleared "Debug lines".
    void debugLinesChanged(bool on);
    // The user typed a frame gap and pressed Enter or left the field.
    void frameGapEntered(const QString &text);

private:
    void showLogFileState();

    SessionLog &m_log;
    LogView *m_view;
    LogFile *m_logFile = nullptr;
    std::array<QCheckBox *, kEntryKindCount> m_kindBoxes {};
    QCheckBox *m_debugLinesBox;
    QPushButton *m_saveButton;
    QPushButton *m_logFileButton;
    QPushButton *m_stopLogFileButton;
    QLabel *m_logFileState;
    QTimer *m_stateTimer; // the log file fails on its own thread; look now and then
    QCheckBox *m_framesBox;
    QWidget *m_framesBar;
    QLineEdit *m_frameGapEdit;
    std::array<bool, kEntryKindCount> m_kindsBeforeFrames {};
    bool m_framesOn = false;
};

} // namespace porvik
