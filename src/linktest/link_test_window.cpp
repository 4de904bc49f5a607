#include "linktest/link_test_window.h"

#include "linktest/link_test_inputs.h"
#include "linktest/link_test_json.h"
#include "linktest/link_test_run.h"
#include "linktest/report_file_dialog.h"
#include "platform/dialogs.h"
#include "platform/fonts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>

#include <fstream>
#include <random>

namespace porvik {

namespace {

// Fixed geometry in pixels at 96 dpi: the window looks the same whatever fonts are installed;
// a caption that does not fit is cut, never the layout moved.
constexpr int kWidth = 460;
constexpr int kHeight = 456;
constexpr int kProgressSteps = 1000;

QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

template<typename W> W *place(W *widget, const char *name, int x, int y, int w, int h)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y, int w)
{
    return place(new QLabel(text, parent), name, x, y, w, 16);
}

// Only decimal digits; anything else leaves the seed unset.
bool parseSeed(const QString &text, uint64_t &seed)
{
    bool ok = false;
    seed = text.trimmed().toULongLong(&ok, 10);
    return ok;
}

} // namespace

struct LinkTestWindow::FigureLabels
{
    QLabel *framesSent, *echoOk, *realigned, *mismatches, *timedOut, *notVerified, *shortWrites,
        *errorRate, *elapsed;
    QLabel *bytesSent, *bytesInError, *rttMin, *rttMedian, *rttP99, *rttMax, *bytesPerSecond,
        *framesPerSecond, *held;
};

LinkTestWindow::LinkTestWindow(FrameSender &sender, LinkTestInputs &inputs, QWidget *parent,
                               const RunClock &clock)
    : QWidget(parent, Qt::Window)
    , m_sender(sender)
    , m_inputs(inputs)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("LinkTest"));
    setWindowTitle(QStringLiteral("Link test"));
    setFont(formFont());
    setFixedSize(kWidth, kHeight);
    buildControls();

    m_frameTimer.setSingleShot(true);
    // The interval is part of the measurement: a coarse timer may fire 5 % early.
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &LinkTestWindow::sendOneFrame);
    m_figuresTimer.setInterval(kFiguresIntervalMs);
    connect(&m_figuresTimer, &QTimer::timeout, this, &LinkTestWindow::updateFigures);
    setRunningState(false);
    refreshSettings();
}

LinkTestWindow::~LinkTestWindow() = default;

void LinkTestWindow::buildControls()
{
    auto *send = place(new QGroupBox(QStringLiteral("Send"), this), "GroupSend", 8, 8, 216, 150);
    m_payloadGroup = new QButtonGroup(this);
    const struct
    {
        const char *name;
        const char *caption;
        PayloadKind kind;
    } kinds[] = { { "RadioText", "Text line", PayloadKind::TextLine },
                  { "RadioHex", "Hex line", PayloadKind::HexLine },
                  { "RadioCounting", "Counting pattern", PayloadKind::Counting },
                  { "RadioRandom", "Random bytes", PayloadKind::Random } };
    int y = 20;
    for (const auto &k : kinds) {
        auto *radio
            = place(new QRadioButton(QString::fromLatin1(k.caption), send), k.name, 10, y, 196, 18);
        m_payloadGroup->addButton(radio, int(k.kind));
        y += 20;
    }
    m_payloadGroup->button(int(PayloadKind::Counting))->setChecked(true);
    label(send, "LabelLength", QStringLiteral("Length"), 10, 103, 44);
    m_length = place(new QSpinBox(send), "SpinLength", 56, 100, 70, 20);
    m_length->setRange(1, int(kMaxFrameBytes));
    m_length->setValue(16);
    label(send, "LabelSeed", QStringLiteral("Seed"), 10, 126, 44);
    m_seed = place(new QLineEdit(send), "EditSeed", 56, 123, 150, 20);
    m_seed->setPlaceholderText(QStringLiteral("new at each start"));
    auto enableLengthAndSeed = [this] {
        const auto kind = PayloadKind(m_payloadGroup->checkedId());
        m_length->setEnabled(kind == PayloadKind::Counting || kind == PayloadKind::Random);
        m_seed->setEnabled(kind == PayloadKind::Random);
    };
    connect(m_payloadGroup, &QButtonGroup::idToggled, this, enableLengthAndSeed);
    enableLengthAndSeed();

    auto *howMany
        = place(new QGroupBox(QStringLiteral("How many"), this), "GroupHowMany", 232, 8, 220, 150);
    m_byCount
        = place(new QRadioButton(QStringLiteral("Frames"), howMany), "RadioCount", 10, 20, 90, 18);
    m_count = place(new QSpinBox(howMany), "SpinCount", 104, 19, 106, 20);
    m_count->setRange(1, 1'000'000'000);
    m_count->setValue(1000);
    m_byDuration = place(new QRadioButton(QStringLiteral("Duration (s)"), howMany), "RadioDuration",
                         10, 44, 90, 18);
    m_duration = place(new QSpinBox(howMany), "SpinDuration", 104, 43, 106, 20);
    m_duration->setRange(1, 864'000);
    m_duration->setValue(60);
    m_byCount->setChecked(true);
    label(howMany, "LabelInterval", QStringLiteral("Interval (ms)"), 10, 71, 92);
    m_interval = place(new QSpinBox(howMany), "SpinInterval", 104, 68, 106, 20);
    m_interval->setRange(0, 3'600'000);
    m_interval->setSpecialValueText(QStringLiteral("back to back"));
    // Each frame a request: the far end's answer, not the echo, is waited for and timed.
    m_requests = place(new QCheckBox(QStringLiteral("Answer (ms)"), howMany), "CheckRequests", 10,
                       95, 92, 18);
    m_requests->setToolTip(QStringLiteral(
        "Each frame is a request: wait up to this long after it for the far end's answer"));
    m_responseTimeout = place(new QSpinBox(howMany), "SpinResponseTimeout", 104, 94, 106, 20);
    m_responseTimeout->setRange(1, 60'000);
    m_responseTimeout->setValue(1000);

    m_startButton
        = place(new QPushButton(QStringLiteral("St&art"), this), "ButtonStart", 8, 166, 80, 25);
    m_stopButton
        = place(new QPushButton(QStringLiteral("&Stop"), this), "ButtonStop", 96, 166, 80, 25);
    m_saveButton = place(new QPushButton(QString::fromUtf8("Save &report\u2026"), this),
                         "ButtonSaveReport", 184, 166, 110, 25);
    connect(m_startButton, &QPushButton::clicked, this, &LinkTestWindow::start);
    // Stop acts as it is pressed: Alt+S animates a click whose release comes 100 ms later, and
    // a run should not go on for that long once the user has asked it to end.
    connect(m_stopButton, &QPushButton::pressed, this, &LinkTestWindow::stop);
    connect(m_stopButton, &QPushButton::clicked, this, &LinkTestWindow::stop);
    connect(m_saveButton, &QPushButton::clicked, this, &LinkTestWindow::saveReport);

    m_warning = place(new QLabel(this), "LabelWarning", 8, 198, 444, 30);
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet(QStringLiteral("color: #b00000;"));

    m_progress = place(new QProgressBar(this), "ProgressRun", 8, 234, 300, 18);
    m_progress->setRange(0, kProgressSteps);
    m_progress->setValue(0);
    m_timeLeft = label(this, "LabelTimeLeft", QString(), 316, 235, 136);

    auto *figures
        = place(new QGroupBox(QStringLiteral("Figures"), this), "GroupFigures", 8, 258, 444, 172);
    m_figures = std::make_unique<FigureLabels>();
    int rows[2] = {};
    auto figure = [&](int column, const char *name, const char *caption) {
        const int x = 10 + column * 218;
        const int top = 20 + rows[column]++ * 16;
        label(figures, "", QString::fromLatin1(caption), x, top, 108);
        return label(figures, name, QStringLiteral("-"), x + 110, top, 102);
    };
    FigureLabels &f = *m_figures;
    f.framesSent = figure(0, "FigureFramesSent", "Frames sent");
    f.echoOk = figure(0, "FigureEchoOk", "Echo OK");
    f.realigned = figure(0, "FigureRealigned", "Re-aligned");
    f.mismatches = figure(0, "FigureMismatches", "Echo mismatch");
    f.timedOut = figure(0, "FigureTimedOut", "Echo timed out");
    f.notVerified = figure(0, "FigureNotVerified", "Not verified");
    f.shortWrites = figure(0, "FigureShortWrites", "Short writes");
    f.errorRate = figure(0, "FigureErrorRate", "Frame error rate");
    f.bytesSent = figure(1, "FigureBytesSent", "Bytes sent");
    f.bytesInError = figure(1, "FigureBytesInError", "Bytes in error");
    f.rttMin = figure(1, "FigureRoundTripMin", "Round trip min");
    f.rttMedian = figure(1, "FigureRoundTripMedian", "Round trip median");
    f.rttP99 = figure(1, "FigureRoundTripP99", "Round trip 99%");
    f.rttMax = figure(1, "FigureRoundTripMax", "Round trip max");
    f.elapsed = figure(0, "FigureElapsed", "Elapsed");
    f.bytesPerSecond = figure(1, "FigureBytesPerSecond", "Bytes/s");
    f.framesPerSecond = figure(1, "FigureFramesPerSecond", "Frames/s");
    // A dialog opened while a frame is out holds the frame's event loop until it closes; that
    // time is shown here and left out of the elapsed time and the rates.
    f.held = figure(1, "FigureHeld", "Held by a dialog");

    m_state = label(this, "LabelState", QStringLiteral("Ready."), 8, 436, 444);
}

bool LinkTestWindow::running() const
{
    return m_run && !m_run->finished();
}

void LinkTestWindow::refreshSettings()
{
    QStringList notes;
    if (!m_inputs.linkSettings().waitSendChars)
        notes << QString::fromLatin1(waitSendCharsWarning());
    // Judged at the rate the run started with: that is the line the figures are set against.
    if (m_run && outpacesTheLine(m_run->figures(), m_runSettings.baud))
        notes << latin1(unpacedDeviceNote(m_runSettings.baud));
    m_warning->setText(notes.join(QLatin1Char('\n')));
    m_warning->setVisible(!notes.isEmpty());
}

void LinkTestWindow::showEvent(QShowEvent *event)
{
    refreshSettings();
    QWidget::showEvent(event);
}

void LinkTestWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        // Escape stops a run; with none running it closes the window, as in any dialog.
        if (running())
            stop();
        else
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LinkTestWindow::closeEvent(QCloseEvent *event)
{
    // A hidden window must not keep the link busy.
    stop();
    QWidget::closeEvent(event);
}

void LinkTestWindow::showState(const QString &text)
{
    m_state->setText(text);
}

void LinkTestWindow::start()
{
    if (running())
        return;
    refreshSettings();
    const std::string notReady = m_sender.notReadyReason();
    if (!notReady.empty()) {
        showState(latin1(notReady));
        return;
    }

    LinkTestConfig config;
    config.payload = PayloadKind(m_payloadGroup->checkedId());
    if (config.payload == PayloadKind::TextLine) {
        config.fixedBytes = m_inputs.textLineBytes();
    } else if (config.payload == PayloadKind::HexLine) {
        std::string error;
        if (!m_inputs.hexLineBytes(config.fixedBytes, error)) {
            showState(latin1(error));
            return;
        }
    }
    config.length = std::size_t(m_length->value());
    if (config.payload == PayloadKind::Random) {
        if (m_seed->text().trimmed().isEmpty()) {
            config.seed = std::random_device()();
            config.seed = config.seed << 32 | std::random_device()();
        } else if (!parseSeed(m_seed->text(), config.seed)) {
            showState(QStringLiteral("The seed must be a whole number."));
            return;
        }
    }
    config.limit = m_byDuration->isChecked() ? RunLimit::Duration : RunLimit::Count;
    config.count = uint64_t(m_count->value());
    config.duration = std::chrono::seconds(m_duration->value());
    config.interval = std::chrono::milliseconds(m_interval->value());
    config.appendCrc = m_inputs.appendCrc();
    config.requestResponse = m_requests->isChecked();
    config.responseTimeout = std::chrono::milliseconds(m_responseTimeout->value());
    const std::string problem = configProblem(config);
    if (!problem.empty()) {
        showState(latin1(problem));
        return;
    }

    m_runSettings = m_inputs.linkSettings();
    m_startedAt = QDateTime::currentDateTime()
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                      .toStdString();
    m_run = std::make_unique<LinkTestRun>(std::move(config), m_sender, m_clock);
    setRunningState(true);
    showState(m_run->config().payload == PayloadKind::Random
                  ? QStringLiteral("Running, seed %1.").arg(m_run->config().seed)
                  : QStringLiteral("Running."));
    updateFigures();
    m_figuresTimer.start();
    m_frameTimer.start(0);
    // Space, as well as Escape and Alt+S, stops what Start began.
    m_stopButton->setFocus();
}

void LinkTestWindow::sendOneFrame()
{
    if (!running())
        return;
    m_inFrame = true;
    const bool goesOn = m_run->step();
    m_inFrame = false;
    if (goesOn)
        m_frameTimer.start(m_run->nextDelay());
    else
        finishRun();
}

void LinkTestWindow::stop()
{
    if (!running())
        return;
    m_run->stop();
    // Stop pressed while a frame is out (the window answers while the link's thread sends it):
    // its waits end now, and the frame's end finishes the run, once.
    if (m_inFrame)
        m_sender.cancel();
    else
        finishRun();
}

void LinkTestWindow::finishRun()
{
    m_frameTimer.stop();
    m_figuresTimer.stop();
    setRunningState(false);
    updateFigures();
    QString state = QStringLiteral("Finished: %1.")
                        .arg(QString::fromLatin1(stopReasonText(m_run->stopReason())));
    if (m_run->stopReason() == StopReason::PortClosed)
        state += QLatin1Char(' ') + latin1(m_run->notReadyReason());
    // Stop cuts only the last frame short.
    if (m_run->figures().stoppedBeforeEcho)
        state += QStringLiteral(" Frame %1 went out and was stopped before its echo.")
                     .arg(m_run->framesSent());
    showState(state);
    if (m_onFinished)
        m_onFinished(linkTestSummary(m_runSettings, *m_run), m_run->figures());
}

void LinkTestWindow::setRunningState(bool isRunning)
{
    for (auto *group : { findChild<QGroupBox *>(QStringLiteral("GroupSend")),
                         findChild<QGroupBox *>(QStringLiteral("GroupHowMany")) })
        group->setEnabled(!isRunning);
    m_startButton->setEnabled(!isRunning);
    m_stopButton->setEnabled(isRunning);
    m_saveButton->setEnabled(m_run != nullptr);
}

void LinkTestWindow::updateFigures()
{
    if (!m_run)
        return;
    const LinkTestFigures f = m_run->figures();
    FigureLabels &l = *m_figures;
    l.framesSent->setText(QString::number(f.framesSent));
    l.echoOk->setText(QString::number(f.echoOk));
    l.realigned->setText(QString::number(f.realigned));
    l.mismatches->setText(QString::number(f.mismatches));
    l.timedOut->setText(QString::number(f.timedOut));
    l.notVerified->setText(QString::number(f.notVerified));
    l.shortWrites->setText(QString::number(f.shortWrites));
    l.errorRate->setText(latin1(fixedText(f.frameErrorRate * 100.0, 3) + " %"));
    l.bytesSent->setText(QString::number(f.bytesSent));
    l.bytesInError->setText(QString::number(f.bytesInError));
    const bool timed = f.roundTrip.count > 0;
    auto rtt = [&](QLabel *target, std::chrono::nanoseconds value) {
        target->setText(timed ? latin1(millisecondsText(value)) : QStringLiteral("-"));
    };
    rtt(l.rttMin, f.roundTrip.min);
    rtt(l.rttMedian, f.roundTrip.median);
    rtt(l.rttP99, f.roundTrip.p99);
    rtt(l.rttMax, f.roundTrip.max);
    l.bytesPerSecond->setText(latin1(fixedText(f.bytesPerSecond, 0)));
    l.framesPerSecond->setText(latin1(fixedText(f.framesPerSecond, 1)));
    l.elapsed->setText(
        latin1(fixedText(std::chrono::duration<double>(f.elapsed).count(), 1) + " s"));
    l.held->setText(latin1(fixedText(std::chrono::duration<double>(f.held).count(), 1) + " s"));

    const StopReason reason = m_run->stopReason();
    if (m_run->finished() && reason != StopReason::CountReached
        && reason != StopReason::DurationReached) {
        // Ended before its goal: a bar left part-way would read as a run still to finish.
        m_progress->reset();
        m_timeLeft->setText(QStringLiteral("Time left: -"));
    } else {
        m_progress->setValue(int(m_run->progress() * kProgressSteps));
        const auto left = m_run->timeLeft();
        m_timeLeft->setText(left ? QStringLiteral("Time left: ") + latin1(spanText(*left))
                                 : QStringLiteral("Time left: -"));
    }
    refreshSettings();
    if (running() && m_onFigures)
        m_onFigures(f);
}

void LinkTestWindow::saveReport()
{
    if (!m_run)
        return;
    const QString suggested
        = QStringLiteral("link-test-%1.txt")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = askReportFile(this, suggested);
    if (path.isEmpty())
        return;
    const std::string report = isJsonReportFile(path)
        ? linkTestJson(m_runSettings, *m_run, m_startedAt)
        : linkTestReport(m_runSettings, *m_run, m_startedAt);
    const QByteArray file = QFile::encodeName(path);
    std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
    out << report;
    out.close();
    if (!out) {
        dialogs().errorBox("Unable to write to " + file.toStdString());
        return;
    }
    showState(QStringLiteral("Report saved to %1").arg(path));
}

} // namespace porvik
