#include "app/main_window.h"

#include "app/hex_line.h"
#include "app/link_test_sources.h"
#include "app/log_settings.h"
#include "app/status_line.h"
#include "link/link_channel.h"
#include "link/modbus_crc.h"
#include "linktest/link_frame_sender.h"
#include "linktest/link_test_report.h"
#include "linktest/link_test_window.h"
#include "log/log_entries.h"
#include "log/log_window.h"
#include "monitor/monitor_window.h"
#include "platform/application.h"
#include "platform/errors.h"
#include "platform/fonts.h"
#include "ui_main_window.h"
#include "values/number_text.h"
#include "values/settings.h"

#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QShortcutEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>

namespace porvik {

namespace {

// Shows a window of its own, or brings it to the front when it is open already.
// The settings file's path, from the root: "./porvik.ini" says little in a log file.
std::string settingsFileShown()
{
    const std::string path = settingsFilePath("");
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

void showInFront(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

// A button's mnemonic (Alt+S) clicks it at once. Qt animates a mnemonic's click and releases
// the button, which is when it says "clicked", 100 ms later; a send should not wait that long.
class ClickAtOnce final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A mnemonic two buttons share only moves the focus, as Qt does it.
        if (event->type() != QEvent::Shortcut
            || static_cast<QShortcutEvent *>(event)->isAmbiguous())
            return false;
        static_cast<QAbstractButton *>(watched)->click();
        return true;
    }
};

} // namespace

std::string latin1Bytes(const QString &text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += '?'; // one character, though two UTF-16 units
            ++i;
        } else {
            out += c <= 0xFF ? char(c) : '?';
        }
    }
    return out;
}

MainWindow::MainWindow(PortOpener opener, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , m_opener(std::move(opener))
{
    ui->setupUi(this);
    move(315, 161);
    // The window's font is MS Sans Serif, 11 pixels high; where that is missing, the system's
    // sans-serif at the same height.
    setFont(formFont());

    // The hex pane starts 151 high.
    ui->Splitter1->setSizes({ 151, std::max(1, ui->Splitter1->height() - 151) });
    ui->Splitter1->setStretchFactor(0, 0);
    ui->Splitter1->setStretchFactor(1, 1);
    ui->LabelHex->setSource(&m_received);
    ui->Read->setSource(&m_received);

    connect(ui->ButtonSend, &QPushButton::clicked, this, &MainWindow::sendText);
    connect(ui->ButtonSendHex, &QPushButton::clicked, this, &MainWindow::sendHex);
    auto *atOnce = new ClickAtOnce(this);
    ui->ButtonSend->installEventFilter(atOnce);
    ui->ButtonSendHex->installEventFilter(atOnce);
    connect(ui->ButtonClear, &QPushButton::clicked, this, &MainWindow::clearPanes);
    connect(ui->ButtonOptions, &QPushButton::clicked, this, &MainWindow::showOptions);
    setUpSessionLog();

    try {
        m_capture = CaptureFile::fromSettings();
    } catch (const std::exception &error) {
        Application::showException(error);
    }
    createLink();
    createLinkTest();
    createMonitor();
}

MainWindow::~MainWindow()
{
    // It sends through the link, and its handlers write to the log and the status line.
    delete m_linkTest;
    // Its ports close and say so while this window still listens.
    delete m_monitor;
    if (m_link) {
        // Closed while watched, so the log's last word is the closing.
        disconnect(m_link.get(), nullptr, this, nullptr);
        m_link->closePort();
        m_recorder.attach(nullptr);
        m_link->linkThread().removeEvents(&m_paneFeed);
        m_link->linkThread().removeEvents(&m_frames);
    }
    m_link.reset();
    // They watch the session log, which goes before the widgets this window owns.
    delete m_logWindow;
    delete m_statusLine;
}

void MainWindow::setUpSessionLog()
{
    // Below the panes, which give up its height; the window keeps its size.
    m_statusLine = new StatusLine(m_sessionLog, m_recorder, this);
    ui->FormLayout->addWidget(m_statusLine);
    connect(m_statusLine, &StatusLine::clicked, this, &MainWindow::showLog);
    auto *logKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_L), this);
    connect(logKey, &QShortcut::activated, this, &MainWindow::showLog);

    m_sessionLog.addListener([this](const LogEntry &entry) { m_logFile.add(entry); });
    // The file fails on its own thread; the report comes here, once per failure, into the log
    // and so into the status line.
    m_logFile.setErrorHandler([this](const std::string &error) {
        QMetaObject::invokeMethod(
            this, [this, error] { m_sessionLog.append(errorEntry(error)); }, Qt::QueuedConnection);
    });

    m_logWindow = new LogWindow(m_sessionLog, this);
    m_logWindow->setLogFile(&m_logFile);
    connect(m_logWindow, &LogWindow::logFileChanged, this, &MainWindow::setLogFileSetting);
    connect(m_logWindow, &LogWindow::debugLinesChanged, this, &MainWindow::setDebugLines);

    // A settings file that cannot be read gives no file and no debug lines.
    const LogSettings settings = readLogSettings();
    m_recorder.setDebugLines(settings.debugLines);
    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    // The link hands bytes over about every 33 ms: bytes it read since the last hand-over, or
    // less than a pause ago, mean the stream goes on.
    const auto moreOnItsWay = [this] {
        if (!m_link)
            return false;
        const auto lastTaken = m_link->linkThread().lastTaken();
        return lastTaken > m_deliveredFrom
            || std::chrono::steady_clock::now() - lastTaken < std::chrono::milliseconds(15);
    };
    ui->LabelHex->setMoreOnItsWay(moreOnItsWay);
    ui->Read->setMoreOnItsWay(moreOnItsWay);
    connect(m_frameTimer, &QTimer::timeout, this, &MainWindow::lookForFrameEnd);
    connect(m_logWindow, &LogWindow::frameGapEntered, this, &MainWindow::setFrameGap);
    std::string error;
    if (!settings.frameGap.empty()) {
        // A stored gap that is no gap leaves the default.
        const auto ms = checkFrameGapMs(parseNumberOr(settings.frameGap, std::nan("")), error);
        m_frames.setFrameGapMs(ms);
        if (ms)
            m_logWindow->setFrameGapText(QString::fromLatin1(settings.frameGap.c_str()));
    }
    auto *framesKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F), this);
    connect(framesKey, &QShortcut::activated, this, [this] {
        m_logWindow->setFramesMode(true);
        showLog();
    });
    m_logWindow->setDebugLines(settings.debugLines);
    if (!settings.file.empty())
        m_logFile.setPath(settings.file);
    // Which of its three places the settings file was found in, or will be written to.
    m_sessionLog.append(infoEntry("Settings file: " + settingsFileShown()));
}

void MainWindow::setDebugLines(bool on)
{
    m_recorder.setDebugLines(on);
    try {
        writeDebugLinesSetting(on);
    } catch (const std::exception &error) {
        Application::showException(error);
    }
}

void MainWindow::setLogFileSetting(const QString &path)
{
    try {
        writeLogFileSetting(QFile::encodeName(path).toStdString());
    } catch (const std::exception &error) {
        Application::showException(error);
    }
}

void MainWindow::setFrameGap(const QString &text)
{
    const std::string typed = latin1Bytes(text.trimmed());
    const auto kept = [this] {
        const auto ms = m_frames.frameGapMs();
        m_logWindow->setFrameGapText(
            ms ? QString::fromStdString(formatNumber(*ms, decimalsNeeded(*ms), Grouping::None))
               : QString());
    };
    std::optional<double> ms;
    if (!typed.empty()) {
        std::string error;
        ms = checkFrameGapMs(parseNumberOr(typed, std::nan("")), error);
        if (!ms) {
            kept();
            Application::showException(ConvertError(error));
            return;
        }
    }
    m_frames.setFrameGapMs(ms);
    try {
        writeFrameGapSetting(typed.empty() ? std::string() : typed);
    } catch (const std::exception &failure) {
        Application::showException(failure);
    }
}

void MainWindow::showLog()
{
    showInFront(*m_logWindow);
}

void MainWindow::showLinkTest()
{
    if (m_linkTest)
        showInFront(*m_linkTest);
}

void MainWindow::showMonitor()
{
    showInFront(*m_monitor);
}

void MainWindow::createMonitor()
{
    m_monitor = new MonitorWindow(this);
    auto *key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_M), this);
    connect(key, &QShortcut::activated, this, &MainWindow::showMonitor);
    connect(m_statusLine, &StatusLine::monitorRequested, this, &MainWindow::showMonitor);
    connect(m_monitor, &MonitorWindow::monitoringChanged, this, &MainWindow::updateSendControls);
}

void MainWindow::createLinkTest()
{
    auto *key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_T), this);
    connect(key, &QShortcut::activated, this, &MainWindow::showLinkTest);
    connect(m_statusLine, &StatusLine::linkTestRequested, this, &MainWindow::showLinkTest);
    if (!m_link)
        return;

    // Each frame runs on the link's thread, which takes what the far end sent besides the
    // echoes before the frame's purge could drop it.
    m_frameSender = std::make_unique<LinkFrameSender>(*m_link);
    m_linkTestSources = std::make_unique<LinkTestSources>(m_link->settings(), m_recorder,
                                                          *ui->EditSend, *ui->EditHex);
    m_linkTestSources->setAppendCrc([this] { return m_link && m_link->appendCrc(); });
    // A two-port run opens the link's port on a channel of its own, then gives it back.
    m_linkTestSources->setPortLending(
        [this] {
            const bool open = m_link->isOpen();
            m_link->closePort();
            return open;
        },
        [this] { m_link->openPort(); });
    m_linkTest = new LinkTestWindow(*m_frameSender, *m_linkTestSources, this);
    m_linkTest->setPortOpener(m_opener);
    m_linkTest->setFiguresHandler([this](const LinkTestFigures &figures) {
        m_statusLine->setLinkTestText(QString::fromLatin1(liveFiguresText(figures)));
    });
    m_linkTest->setFinishedHandler([this](const std::string &summary, const LinkTestFigures &) {
        m_statusLine->setLinkTestText({});
        m_sessionLog.append(infoEntry(summary));
    });
}

void MainWindow::createLink()
{
    // An error here is shown and the window goes on without a link (or with a closed one).
    try {
        m_link = std::make_unique<LinkWindow>(this, m_opener);
        m_recorder.attach(&m_link->linkThread());
        m_link->linkThread().addEvents(&m_paneFeed);
        m_link->linkThread().addEvents(&m_frames);
        connect(m_link.get(), &LinkWindow::delivered, this, &MainWindow::pollReceived);
        connect(m_link.get(), &LinkWindow::sendingChanged, this, &MainWindow::showSending);
        m_link->openPort();
    } catch (const std::exception &error) {
        Application::showException(error);
    }
}

void MainWindow::sendText()
{
    // Enter sends too; a monitor that listens means nothing goes out.
    if (!m_link || (m_monitor && m_monitor->monitoring()))
        return;
    sendLine(latin1Bytes(ui->EditSend->text()));
}

void MainWindow::sendHex()
{
    const ShortString bytes = parseHexLine(latin1Bytes(ui->EditHex->text()));
    if (!m_link || (m_monitor && m_monitor->monitoring()))
        return;
    sendLine(bytes);
}

void MainWindow::sendLine(ShortString bytes)
{
    if (m_link->appendCrc()) {
        // A CRC of nothing is no Modbus frame; the line stays as it is.
        if (bytes.empty())
            throw Error("Append CRC-16 (Modbus) needs bytes to append it to: the line is empty");
        // The CRC's two bytes fit within the 255.
        if (bytes.size() > kShortStringMax - 2)
            bytes.resize(kShortStringMax - 2);
        bytes = withModbusCrc(bytes);
    }
    if (bytes.size() > kShortStringMax)
        bytes.resize(kShortStringMax);
    m_link->send(bytes);
}

void MainWindow::showSending(bool sending)
{
    m_sending = sending;
    updateSendControls();
}

void MainWindow::updateSendControls()
{
    // One send at a time: the buttons say so while one runs. A monitor listening to a bus
    // must not find this program talking on it.
    const bool listening = m_monitor && m_monitor->monitoring();
    const QString why = listening
        ? QStringLiteral("The bus monitor is listening: nothing is sent until it stops")
        : QString();
    for (QPushButton *button : { ui->ButtonSend, ui->ButtonSendHex }) {
        button->setEnabled(!m_sending && !listening);
        button->setToolTip(why);
    }
    // The link test sends too.
    if (m_linkTest)
        m_linkTest->holdStart(why);
}

void MainWindow::clearPanes()
{
    m_received.clear();
    ui->LabelHex->refresh();
    ui->Read->refresh();
}

void MainWindow::showOptions()
{
    if (m_link)
        showInFront(*m_link);
}

void MainWindow::pollReceived()
{
    if (!m_link)
        return;
    // Taken before delivering, with room for a read that had begun: every chunk read before
    // then is delivered now, so a frame the line has rested after since then has ended.
    m_deliveredFrom = std::chrono::steady_clock::now();
    m_frameLookDeferred = false;
    const auto settled = m_deliveredFrom - std::chrono::milliseconds(2);
    // What the link's thread has told and not yet delivered comes first, then into the panes.
    m_link->linkThread().deliver();
    m_frames.settle(settled);
    if (m_frames.hasOpenFrame()) {
        const auto gap = std::chrono::ceil<std::chrono::milliseconds>(m_frames.gaps().frameGap);
        m_frameTimer->start(int(gap.count()) + 5);
    }
    std::string batch;
    batch.swap(m_paneFeed.bytes);
    appendReceived(batch);
}

void MainWindow::lookForFrameEnd()
{
    if (!m_link)
        return;
    // While the line streams the open frame cannot have ended, and looking by delivering would
    // wake both threads every few milliseconds for nothing. Bytes read since the last delivery
    // bring a delivery soon, which looks again; should it have come just before them, the
    // look after this one delivers in any case.
    const auto lastTaken = m_link->linkThread().lastTaken();
    if (lastTaken > m_deliveredFrom && !m_frameLookDeferred) {
        m_frameLookDeferred = true;
        const auto gap = std::chrono::ceil<std::chrono::milliseconds>(m_frames.gaps().frameGap);
        m_frameTimer->start(LinkChannel::kDeliverMs + int(gap.count()) + 5);
        return;
    }
    const auto endsAt = lastTaken + m_frames.gaps().frameGap + std::chrono::milliseconds(2);
    const auto now = std::chrono::steady_clock::now();
    if (endsAt > now && !m_frameLookDeferred) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(endsAt - now);
        m_frameTimer->start(int(wait.count()) + 5);
        return;
    }
    pollReceived();
}

void MainWindow::appendReceived(std::string_view bytes)
{
    if (bytes.empty())
        return;
    m_received.append(bytes);
    ui->LabelHex->refresh();
    ui->Read->refresh();
    // Last: a capture file that fails reports it and leaves the panes as they are.
    if (m_capture)
        m_capture->write(bytes);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // "&Send" is the default button: Enter that no control took sends the text line.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        sendText();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace porvik
