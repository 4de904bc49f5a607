/*
 * Builds the session log window around a LogView: a bar with one check box per entry kind, a
 * frames mode, a debug-lines switch and buttons for saving and for the log file, with a line below
 * showing the log file's state. The kind boxes drive LogView::setKindShown() directly; frames mode
 * rewrites those boxes and restores them when it ends. While a log file is set, a timer polls its
 * status, because the writer thread detects failures on its own. Choices that settings would keep
 * leave the window as signals.
 */
#include "log/log_window.h"

#include "log/entry_format.h"
#include "log/log_dialogs.h"
#include "log/log_file.h"
#include "log/log_view.h"
#include "log/session_log.h"
#include "platform/eliding_check_box.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

namespace porvik {

namespace {

// Object names of the kind check boxes, in EntryKind order.
constexpr std::array<const char *, kEntryKindCount> kKindBoxNames = {
    "showTx", "showRx", "showEchoOk", "showEchoMismatch", "showError", "showInfo", "showDebug",
    "showFrame",
};

// The interval of the status poll; failures arise on the writer thread, so the window reads
// status() on this timer instead.
constexpr int kStatePollMs = 500;

} // namespace

LogWindow::LogWindow(SessionLog &log, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_log(log)
    , m_view(new LogView(this))
    , m_debugLinesBox(new ElidingCheckBox(QStringLiteral("Debug lines"), this))
    , m_saveButton(new QPushButton(QStringLiteral("Save…"), this))
    , m_logFileButton(new QPushButton(QStringLiteral("Log file…"), this))
    , m_stopLogFileButton(new QPushButton(QStringLiteral("No log file"), this))
    , m_logFileState(new QLabel(this))
    , m_stateTimer(new QTimer(this))
    , m_framesBox(new ElidingCheckBox(QStringLiteral("Frames"), this))
    , m_framesBar(new QWidget(this))
    , m_frameGapEdit(new QLineEdit(m_framesBar))
{
    setWindowTitle(QStringLiteral("Session log"));
    setObjectName(QStringLiteral("SessionLog"));

    // The boxes' captions elide rather than widen the window under a large font.
    auto *bar = new QHBoxLayout;
    for (int k = 0; k < kEntryKindCount; ++k) {
        // The loop relies on EntryKind values running from 0 to kEntryKindCount - 1 in declaration
        // order, the same order as kKindBoxNames.
        const auto kind = EntryKind(k);
        const std::string_view name = kindName(kind);
        auto *box
            = new ElidingCheckBox(QString::fromLatin1(name.data(), qsizetype(name.size())), this);
        box->setObjectName(QLatin1String(kKindBoxNames[std::size_t(k)]));
        box->setChecked(true);
        // Each box shows or hides its kind directly; frames mode changes boxes through
        // setChecked(), so it reaches the view by this same path.
        connect(box, &QCheckBox::toggled, this,
                [this, kind](bool shown) { m_view->setKindShown(kind, shown); });
        bar->addWidget(box);
        m_kindBoxes[std::size_t(k)] = box;
    }
    bar->addStretch(1);
    m_debugLinesBox->setObjectName(QStringLiteral("debugLines"));
    m_debugLinesBox->setToolTip(
        QStringLiteral("Log the link's Write: and Read : line of every transfer"));
    connect(m_debugLinesBox, &QCheckBox::toggled, this, &LogWindow::debugLinesChanged);
    bar->addWidget(m_debugLinesBox);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_logFileButton->setObjectName(QStringLiteral("logFileButton"));
    m_stopLogFileButton->setObjectName(QStringLiteral("stopLogFileButton"));
    bar->addWidget(m_saveButton);
    bar->addWidget(m_logFileButton);
    bar->addWidget(m_stopLogFileButton);

    m_logFileState->setObjectName(QStringLiteral("logFileState"));
    // A long path or error must not widen the window.
    m_logFileState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_framesBox->setObjectName(QStringLiteral("framesMode"));
    m_framesBox->setToolTip(QStringLiteral("Show the received frames and the sends between them"));
    connect(m_framesBox, &QCheckBox::toggled, this, &LogWindow::setFramesMode);
    // Inserted in front of the debug box, which puts the frames switch after the stretch and left
    // of it.
    bar->insertWidget(bar->indexOf(m_debugLinesBox), m_framesBox);

    m_frameGapEdit->setObjectName(QStringLiteral("frameGap"));
    m_frameGapEdit->setPlaceholderText(QStringLiteral("3.5 characters"));
    m_frameGapEdit->setMaximumWidth(110);
    connect(m_frameGapEdit, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires on focus loss with no edit; the modified flag limits the
        // signal to real entries, and setFrameGapText() clears it so text set by code is not sent
        // back.
        if (m_frameGapEdit->isModified()) {
            m_frameGapEdit->setModified(false);
            emit frameGapEntered(m_frameGapEdit->text());
        }
    });
    auto *frameNote = new QLabel(
        QStringLiteral("Times are the line's start of the frame's first byte, reckoned back at the "
                       "baud rate from the read that brought it; \"read +x\" is how much later "
                       "that read began. A 16550 holds the last bytes up to 4 characters longer, "
                       "a USB adapter up to its latency timer (FTDI: 16 ms)."),
        m_framesBar);
    frameNote->setObjectName(QStringLiteral("frameNote"));
    frameNote->setWordWrap(true);
    frameNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *framesRow = new QHBoxLayout(m_framesBar);
    framesRow->setContentsMargins(0, 0, 0, 0);
    framesRow->addWidget(new QLabel(QStringLiteral("Frame gap (ms):"), m_framesBar));
    framesRow->addWidget(m_frameGapEdit);
    framesRow->addWidget(frameNote, 1);
    m_framesBar->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_framesBar);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_logFileState);

    // setLog() reads the whole log now, so entries logged before the window existed show as well.
    m_view->setLog(&m_log);
    connect(m_saveButton, &QPushButton::clicked, this, &LogWindow::saveShown);
    connect(m_logFileButton, &QPushButton::clicked, this, &LogWindow::chooseLogFile);
    connect(m_stopLogFileButton, &QPushButton::clicked, this, &LogWindow::stopLogFile);
    m_stateTimer->setInterval(kStatePollMs);
    connect(m_stateTimer, &QTimer::timeout, this, &LogWindow::showLogFileState);

    resize(900, 480);
    // Until setLogFile() is called, the log-file button stays disabled and the state line reads
    // "No log file".
    showLogFileState();
}

void LogWindow::setLogFile(LogFile *file)
{
    m_logFile = file;
    if (m_logFile)
        m_stateTimer->start();
    else
        m_stateTimer->stop();
    showLogFileState();
}

void LogWindow::setDebugLines(bool on)
{
    // The blocker keeps a value set by code from emitting debugLinesChanged back.
    const QSignalBlocker quiet(m_debugLinesBox);
    m_debugLinesBox->setChecked(on);
}

bool LogWindow::debugLines() const
{
    return m_debugLinesBox->isChecked();
}

void LogWindow::setFramesMode(bool on)
{
    if (on == m_framesOn)
        return;
    m_framesOn = on;
    {
        // The box is set silently because this method is also its toggled slot; the early return
        // above stops the echo as well.
        const QSignalBlocker quiet(m_framesBox);
        m_framesBox->setChecked(on);
    }
    // The kinds shown before come back when the frames view is left.
    for (int k = 0; k < kEntryKindCount; ++k) {
        const auto kind = EntryKind(k);
        QCheckBox *box = m_kindBoxes[std::size_t(k)];
        if (on) {
            // Each box that changes emits toggled and the view rebuilds, so entering frames mode
            // costs up to one rebuild per changed box.
            m_kindsBeforeFrames[std::size_t(k)] = box->isChecked();
            box->setChecked(kind == EntryKind::Frame || kind == EntryKind::Tx);
        } else {
            box->setChecked(m_kindsBeforeFrames[std::size_t(k)]);
        }
    }
    m_framesBar->setVisible(on);
    setWindowTitle(on ? QStringLiteral("Session log: frames") : QStringLiteral("Session log"));
}

bool LogWindow::framesMode() const
{
    return m_framesOn;
}

void LogWindow::setFrameGapText(const QString &text)
{
    m_frameGapEdit->setText(text);
    m_frameGapEdit->setModified(false);
}

bool LogWindow::saveShown()
{
    const QString path = logDialogs().saveFileName(this, QStringLiteral("Save session log"),
                                                   QStringLiteral("session-log.txt"), true);
    if (path.isEmpty())
        return false;
    // Whatever came since the last frame is shown, and so saved, too.
    m_view->refresh();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        std::string buffer;
        const auto writeBuffer = [&] {
            file.write(buffer.data(), qint64(buffer.size()));
            buffer.clear();
        };
        m_view->forEachRow([&](const std::string &line) {
            buffer += line;
            buffer += '\n';
            // Lines are gathered into 64 KiB chunks, so a long log is never built into one string
            // and the file gets few writes.
            if (buffer.size() >= 1 << 16)
                writeBuffer();
        });
        writeBuffer();
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // save leaves any existing file as it was; a failed open and a failed commit both reach
        // the error dialog.
        if (file.commit())
            return true;
    }
    logDialogs().showError(this,
                           QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return false;
}

void LogWindow::chooseLogFile()
{
    if (!m_logFile)
        return;
    const std::string current = m_logFile->path();
    const QString path = logDialogs().saveFileName(
        this, QStringLiteral("Log file"),
        current.empty() ? QStringLiteral("porvik.log") : QFile::decodeName(current.c_str()), false);
    if (path.isEmpty())
        return;
    // The path goes through the local 8-bit file name encoding here and is decoded back in
    // chooseLogFile() and showLogFileState().
    m_logFile->setPath(QFile::encodeName(path).toStdString());
    showLogFileState();
    // The file opens later on the writer thread, so the state shown now can still lack an open
    // failure until the next poll.
    emit logFileChanged(path);
}

void LogWindow::stopLogFile()
{
    if (!m_logFile)
        return;
    m_logFile->stop();
    showLogFileState();
    // An empty string tells listeners that no log file is set.
    emit logFileChanged(QString());
}

void LogWindow::showLogFileState()
{
    m_logFileButton->setEnabled(m_logFile != nullptr);
    // The stop button follows the set path, not whether the file opened, so a failed file can
    // still be stopped.
    const std::string path = m_logFile ? m_logFile->path() : std::string();
    m_stopLogFileButton->setEnabled(!path.empty());
    if (path.empty()) {
        m_logFileState->setText(QStringLiteral("No log file"));
        return;
    }
    const LogFile::Status status = m_logFile->status();
    // The error belongs to the file the writer last opened, which may be an earlier one for a
    // moment after a switch.
    if (!status.error.empty() && status.path == path)
        m_logFileState->setText(QString::fromLocal8Bit(status.error.c_str()));
    else
        m_logFileState->setText(
            QStringLiteral("Log file: %1").arg(QFile::decodeName(path.c_str())));
}

} // namespace porvik
