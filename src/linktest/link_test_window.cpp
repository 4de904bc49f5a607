/*
 * Builds a fixed-size Qt window with two modes, chosen by the Receive on box. In the one-port mode
 * a LinkTestRun is stepped one frame per firing of a single-shot timer, a second timer refreshes
 * the figures, and finishRun reports through m_onFinished. In the two-port mode the controls are
 * built the first time they are needed, and runTwoPort drives a TwoPortRun over two ChannelLineEnd
 * objects inside one call while m_lineTimer moves the progress bar. Stop works through m_stopLine
 * for the line check, and through the run's stop() plus the sender's cancel() while a frame is
 * out. m_lastWasTwoPort decides which report Save writes.
 */
#include "linktest/link_test_window.h"

#include "link/device_names.h"
#include "linktest/channel_line_end.h"
#include "linktest/link_test_inputs.h"
#include "linktest/link_test_json.h"
#include "linktest/link_test_run.h"
#include "linktest/report_file_dialog.h"
#include "platform/dialogs.h"
#include "platform/fonts.h"
#include "platform/line_driver.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QTreeWidget>

#include <cmath>
#include <ctime>
#include <fstream>
#include <random>

namespace porvik {

namespace {

// Fixed geometry in pixels at 96 dpi: the window looks the same whatever fonts are installed;
// a caption that does not fit is cut, never the layout moved.
constexpr int kWidth = 460;
constexpr int kHeight = 456;
// The progress bar's range: a progress of 0.4567 shows as 456 of 1000.
constexpr int kProgressSteps = 1000;

// One char per byte, for the std::string texts the report functions and the sender return.
QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// The object name lets findChild look the widget up again ("GroupSend" in showMode and
// setRunningState); the geometry is absolute, with no layout.
template<typename W> W *place(W *widget, const char *name, int x, int y, int w, int h)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// Every label is 16 px high; the diagnosis label is made taller after it is placed.
QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y, int w)
{
    return place(new QLabel(text, parent), name, x, y, w, 16);
}

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// "COM4 (/dev/ttyUSB1)": a port of the two-port check, in reports and errors.
std::string portText(int port, const std::string &device)
{
    // With no device path only the COM name is shown.
    return device.empty() ? comPortName(port) : comPortName(port) + " (" + device + ")";
}

// "1.84e+06" past a million, whole numbers below.
QString countText(uint64_t n)
{
    // 999999 shows whole; 1'840'000 becomes "1.84e+06" from three significant digits.
    return n < 1'000'000 ? QString::number(n) : QString::number(double(n), 'g', 3);
}

// Only decimal digits; anything else leaves the seed unset.
bool parseSeed(const QString &text, uint64_t &seed)
{
    bool ok = false;
    // Base 10 on the trimmed text: spaces around the digits are accepted, while letters or a value
    // too big for 64 bits set ok to false.
    seed = text.trimmed().toULongLong(&ok, 10);
    return ok;
}

} // namespace

// The value labels of the Figures group, filled by updateFigures; their captions are separate
// unnamed labels.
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
    // buildReceiveOn has to run before setRunningState, which enables m_receiveOn, and both build
    // steps before refreshSettings, which writes m_warning.
    buildControls();
    buildReceiveOn();

    // Single-shot: sendOneFrame starts it again after each step with nextDelay(), so the interval
    // counts from the end of one send.
    m_frameTimer.setSingleShot(true);
    // The interval is part of the measurement: a coarse timer may fire 5 % early.
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &LinkTestWindow::sendOneFrame);
    // Both refresh timers repeat; the frame timer is the only single-shot one.
    m_figuresTimer.setInterval(kFiguresIntervalMs);
    connect(&m_figuresTimer, &QTimer::timeout, this, &LinkTestWindow::updateFigures);
    m_lineTimer.setInterval(kFiguresIntervalMs);
    connect(&m_lineTimer, &QTimer::timeout, this, &LinkTestWindow::updateLineProgress);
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
    // Radios are 20 px apart from y 20. Their button ids are PayloadKind values, so checkedId()
    // casts straight back to the kind in start().
    int y = 20;
    for (const auto &k : kinds) {
        auto *radio
            = place(new QRadioButton(QString::fromLatin1(k.caption), send), k.name, 10, y, 196, 18);
        m_payloadGroup->addButton(radio, int(k.kind));
        y += 20;
    }
    // Counting pattern is checked first, as in LinkTestConfig's default.
    m_payloadGroup->button(int(PayloadKind::Counting))->setChecked(true);
    label(send, "LabelLength", QStringLiteral("Length"), 10, 103, 44);
    m_length = place(new QSpinBox(send), "SpinLength", 56, 100, 70, 20);
    // The same 1 to kMaxFrameBytes that configProblem demands of counting and random frames.
    m_length->setRange(1, int(kMaxFrameBytes));
    m_length->setValue(16);
    label(send, "LabelSeed", QStringLiteral("Seed"), 10, 126, 44);
    m_seed = place(new QLineEdit(send), "EditSeed", 56, 123, 150, 20);
    m_seed->setPlaceholderText(QStringLiteral("new at each start"));
    // Length matters only to counting and random frames, the seed only to random ones. The lambda
    // is also called once below so the first state is right before any toggle.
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
    // The upper end is kMaxFrameCount. The duration goes up to 864'000 s, ten days, and the
    // interval below up to 3'600'000 ms, the hour that kMaxFrameCount's bound counts on.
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
    // Shown instead of the number when the interval is at its minimum, 0.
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
    // Connected to both pressed and clicked; the second signal finds the run already finished and
    // stop() returns at once.
    connect(m_stopButton, &QPushButton::clicked, this, &LinkTestWindow::stop);
    connect(m_saveButton, &QPushButton::clicked, this, &LinkTestWindow::saveReport);

    // 30 px gives room for two wrapped lines, the echo warning and the unpaced note.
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
    // One row counter per column. Each call places a caption and, 110 px to its right, a value
    // label 16 px below the column's previous one, so the order of the calls sets the positions:
    // Elapsed becomes the ninth row of column 0, at y 148.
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

void LinkTestWindow::buildReceiveOn()
{
    // Beside the buttons, in both modes: the port the check receives on.
    label(this, "LabelReceiveOn", QStringLiteral("Receive on"), 302, 170, 64);
    // 0 means no second port; any COM number switches the window to the two-port check through
    // showMode.
    m_receiveOn = place(new QSpinBox(this), "SpinReceiveOn", 368, 168, 84, 20);
    m_receiveOn->setRange(0, 255);
    m_receiveOn->setPrefix(QStringLiteral("COM"));
    m_receiveOn->setSpecialValueText(QStringLiteral("none"));
    m_receiveOn->setToolTip(QStringLiteral(
        "A second port: the link's port sends a test pattern and this one checks it"));
    connect(m_receiveOn, &QSpinBox::valueChanged, this, &LinkTestWindow::showMode);
}

void LinkTestWindow::buildTwoPortControls()
{
    // Same rectangle as Send and How many together, and Results below as Figures, so showMode
    // shows one set or the other in the same place.
    m_twoPortGroup = place(new QGroupBox(QStringLiteral("Two ports"), this), "GroupTwoPort", 8, 8,
                           444, 150);
    m_ports = label(m_twoPortGroup, "LabelPorts", QString(), 10, 20, 424);
    m_oneRate = place(new QRadioButton(QStringLiteral("The link's rate"), m_twoPortGroup),
                      "RadioOneRate", 10, 44, 200, 18);
    m_sweep = place(new QRadioButton(QStringLiteral("Sweep"), m_twoPortGroup), "RadioSweep", 220,
                    44, 64, 18);
    m_rates = place(new QLineEdit(m_twoPortGroup), "EditRates", 286, 43, 148, 20);
    m_rates->setPlaceholderText(QStringLiteral("9600 to 921600"));
    m_rates->setToolTip(QStringLiteral("The rates to try, such as 9600,19200,115200"));
    // Sweep is checked before the toggled connection is made, so the rates field starts enabled
    // and from then on follows the Sweep radio.
    m_sweep->setChecked(true);
    label(m_twoPortGroup, "LabelSeconds", QStringLiteral("Seconds per rate"), 10, 72, 100);
    m_seconds = place(new QSpinBox(m_twoPortGroup), "SpinSeconds", 112, 69, 70, 20);
    m_seconds->setRange(1, 3600);
    m_seconds->setValue(2);
    label(m_twoPortGroup, "LabelPattern", QStringLiteral("Pattern"), 200, 72, 50);
    m_pattern = place(new QComboBox(m_twoPortGroup), "ComboPattern", 252, 69, 182, 20);
    const struct
    {
        const char *caption;
        LinePattern pattern;
    } patterns[] = { { "PRBS-15", LinePattern::Prbs15 }, { "PRBS-7", LinePattern::Prbs7 },
                     { "0x55", LinePattern::Alternating }, { "0x00", LinePattern::Zeros },
                     { "0xFF", LinePattern::Ones },        { "Counting", LinePattern::Counting } };
    // The item data is the LinePattern value, read back with currentData() in startTwoPort.
    for (const auto &p : patterns)
        m_pattern->addItem(QString::fromLatin1(p.caption), int(p.pattern));
    m_bothWays = place(new QCheckBox(QStringLiteral("Both ways"), m_twoPortGroup), "CheckBothWays",
                       10, 96, 424, 18);
    m_bothWays->setToolTip(QStringLiteral("At each rate the second port then sends and the "
                                          "link's port checks"));
    auto *note = label(m_twoPortGroup, "LabelTwoPortNote",
                       QStringLiteral("The link lends its port for the run."), 10, 124, 424);
    // Disabled so it reads as a grey note, not a control.
    note->setEnabled(false);
    connect(m_sweep, &QRadioButton::toggled, m_rates, &QWidget::setEnabled);

    m_resultsGroup = place(new QGroupBox(QStringLiteral("Results"), this), "GroupResults", 8, 258,
                           444, 172);
    // Captions of their own over a tree without a header: a header's height follows the font.
    const struct
    {
        const char *caption;
        int width;
    } columns[] = { { "Rate", 62 },  { "Bits", 66 },      { "Errors", 50 }, { "BER ≤", 62 },
                    { "Lost/ins.", 56 }, { "Line err.", 54 }, { "Achieved", 56 } };
    // The tree starts at y 36 under the caption labels at y 18.
    m_results = place(new QTreeWidget(m_resultsGroup), "TreeResults", 10, 36, 424, 92);
    m_results->setColumnCount(int(std::size(columns)));
    m_results->setHeaderHidden(true);
    m_results->setRootIsDecorated(false);
    m_results->setIndentation(0);
    m_results->setUniformRowHeights(true);
    m_results->setSelectionMode(QAbstractItemView::NoSelection);
    m_results->setFocusPolicy(Qt::NoFocus);
    m_results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Captions sit at the running sum of the widths so they line up with the tree's columns:
    // 62+66+50+62+56+54+56 = 406 px, which leaves room in 424 px for the scroll bar that is always
    // on.
    int x = 10;
    for (int c = 0; c < int(std::size(columns)); ++c) {
        label(m_resultsGroup, "", utf8(columns[c].caption), x + 3, 18, columns[c].width - 4);
        m_results->setColumnWidth(c, columns[c].width);
        x += columns[c].width;
    }
    m_diagnosis = label(m_resultsGroup, "LabelDiagnosis", QString(), 10, 130, 424);
    // Made 36 px high after the 16 px label(): two lines, one per direction.
    m_diagnosis->setGeometry(10, 130, 424, 36);
    m_diagnosis->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

bool LinkTestWindow::twoPort() const
{
    return m_receiveOn->value() > 0;
}

void LinkTestWindow::showMode()
{
    const bool two = twoPort();
    // The check's controls are made when first asked for: the one-port window is as it was.
    if (two && !m_twoPortGroup)
        buildTwoPortControls();
    // These groups exist from buildControls on, so findChild always finds them.
    for (const char *name : { "GroupSend", "GroupHowMany", "GroupFigures" })
        findChild<QGroupBox *>(QString::fromLatin1(name))->setVisible(!two);
    // Until two-port mode is first chosen there is nothing of it to show or hide.
    if (!m_twoPortGroup)
        return;
    m_twoPortGroup->setVisible(two);
    m_resultsGroup->setVisible(two);
    // Runs after the visibility change, since the warning is hidden in two-port mode.
    refreshSettings();
    if (!two)
        return;
    // The texts take the link's port and rate as they are now, so they follow changes made in the
    // settings.
    const LinkSettingsSummary link = m_inputs.linkSettings();
    const int rx = m_receiveOn->value();
    m_ports->setText(utf8("Sends on %1, checks on %2")
                         .arg(latin1(portText(link.port, link.device)),
                              latin1(portText(rx, portDevicePath(rx)))));
    m_oneRate->setText(QStringLiteral("The link's rate, %1").arg(link.baud));
    m_bothWays->setText(QStringLiteral("Both ways: then COM%1 sends and COM%2 checks")
                            .arg(rx)
                            .arg(link.port));
}

bool LinkTestWindow::running() const
{
    // True during a line check, or while a one-port run exists and has not finished.
    return m_lineRunning || (m_run && !m_run->finished());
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
    // Both notes are about the echo of one port's frames, which the two-port check has none of.
    m_warning->setVisible(!notes.isEmpty() && !twoPort());
}

void LinkTestWindow::showEvent(QShowEvent *event)
{
    refreshSettings();
    if (twoPort())
        showMode(); // the link's port and rate as they are now
    QWidget::showEvent(event);
}

void LinkTestWindow::keyPressEvent(QKeyEvent *event)
{
    // The keypad modifier is masked out: Escape with only it pressed counts as plain Escape, with
    // any other modifier it does not.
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

void LinkTestWindow::holdStart(const QString &why)
{
    // The tooltip says why Start is held; setRunningState then enables or disables Start again for
    // the current state.
    m_startHeldBecause = why;
    m_startButton->setToolTip(why);
    setRunningState(running());
}

void LinkTestWindow::start()
{
    // A second Start while running, or one that is being held, does nothing.
    if (running() || startHeld())
        return;
    if (twoPort()) {
        startTwoPort();
        return;
    }
    refreshSettings();
    // Checked before the config is built, so a closed port is reported without a run being made.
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
        // On a bad hex line the parse error goes to the state line and no run starts.
        if (!m_inputs.hexLineBytes(config.fixedBytes, error)) {
            showState(latin1(error));
            return;
        }
    }
    // Read for every kind; configProblem checks the length only for counting and random frames.
    config.length = std::size_t(m_length->value());
    if (config.payload == PayloadKind::Random) {
        // An empty seed field makes a new seed: two random_device draws, the first shifted into
        // the high 32 bits and the second ORed into the low ones. The seed is shown in the state
        // line so the run can be repeated.
        if (m_seed->text().trimmed().isEmpty()) {
            config.seed = std::random_device()();
            config.seed = config.seed << 32 | std::random_device()();
        } else if (!parseSeed(m_seed->text(), config.seed)) {
            showState(QStringLiteral("The seed must be a whole number."));
            return;
        }
    }
    config.limit = m_byDuration->isChecked() ? RunLimit::Duration : RunLimit::Count;
    // Count and duration are both read; LinkTestRun uses only the one that the limit selects.
    config.count = uint64_t(m_count->value());
    // Whole seconds become milliseconds: 60 gives 60'000 ms.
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

    // Settings are kept as they were at start: the report, the summary and the outpacing check
    // judge the run by this rate even if the link's settings change later.
    m_runSettings = m_inputs.linkSettings();
    m_startedAt = QDateTime::currentDateTime()
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                      .toStdString();
    // Replaces any previous run; the new run's elapsed time counts from its construction here.
    m_run = std::make_unique<LinkTestRun>(std::move(config), m_sender, m_clock);
    // Save now writes this run's report, not the line check's.
    m_lastWasTwoPort = false;
    m_progress->setFormat(QStringLiteral("%p%"));
    setRunningState(true);
    showState(m_run->config().payload == PayloadKind::Random
                  ? QStringLiteral("Running, seed %1.").arg(m_run->config().seed)
                  : QStringLiteral("Running."));
    updateFigures();
    m_figuresTimer.start();
    // Zero delay: the first frame goes out from the event loop once start() has returned.
    m_frameTimer.start(0);
    // Space, as well as Escape and Alt+S, stops what Start began.
    m_stopButton->setFocus();
}

void LinkTestWindow::sendOneFrame()
{
    // A timer firing after the run ended does nothing.
    if (!running())
        return;
    // Tells stop() that step() is inside the sender, where Stop can arrive through a nested event
    // loop; stop() then cancels the send and leaves finishRun to the end of the frame.
    m_inFrame = true;
    const bool goesOn = m_run->step();
    m_inFrame = false;
    // A run ended by Stop during the frame makes step() return false, so finishRun runs here,
    // once.
    if (goesOn)
        m_frameTimer.start(m_run->nextDelay());
    else
        finishRun();
}

void LinkTestWindow::stop()
{
    // The line check runs inside runTwoPort and reads this flag through its stop predicate.
    if (m_lineRunning) {
        m_stopLine = true;
        return;
    }
    if (!running())
        return;
    // The run stays stopped by the user even if the frame now going out completes it.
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
    // Both timers stop first so no frame or refresh follows the end.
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
    // m_twoPortGroup is null until two-port mode is first chosen, hence the check.
    for (auto *group : { findChild<QGroupBox *>(QStringLiteral("GroupSend")),
                         findChild<QGroupBox *>(QStringLiteral("GroupHowMany")), m_twoPortGroup })
        if (group)
            group->setEnabled(!isRunning);
    m_receiveOn->setEnabled(!isRunning);
    m_startButton->setEnabled(!isRunning && !startHeld());
    m_stopButton->setEnabled(isRunning);
    // Save is offered for any one-port run, finished or not, and for a line check once it has
    // ended.
    m_saveButton->setEnabled(m_run != nullptr || (m_lineRun != nullptr && !m_lineRunning));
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
    // The rate is a fraction shown as percent with three decimals: 0.00123 shows as "0.123 %".
    l.errorRate->setText(latin1(fixedText(f.frameErrorRate * 100.0, 3) + " %"));
    l.bytesSent->setText(QString::number(f.bytesSent));
    l.bytesInError->setText(QString::number(f.bytesInError));
    // Until one echo has been timed all four round-trip labels show a dash.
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
    // A run stopped by the user, a lost device or a closed port.
    if (m_run->finished() && reason != StopReason::CountReached
        && reason != StopReason::DurationReached) {
        // Ended before its goal: a bar left part-way would read as a run still to finish.
        m_progress->reset();
        m_timeLeft->setText(QStringLiteral("Time left: -"));
    } else {
        // Truncated: a progress of 0.9995 shows 999 of 1000 steps.
        m_progress->setValue(int(m_run->progress() * kProgressSteps));
        const auto left = m_run->timeLeft();
        m_timeLeft->setText(left ? QStringLiteral("Time left: ") + latin1(spanText(*left))
                                 : QStringLiteral("Time left: -"));
    }
    // Called on every refresh so the unpaced note appears as soon as the figures outpace the line.
    refreshSettings();
    // Only while running: finishRun calls this after the run has finished, and its final figures
    // go out through m_onFinished.
    if (running() && m_onFigures)
        m_onFigures(f);
}

void LinkTestWindow::saveReport()
{
    // Save writes the report of whichever mode ran last.
    if (m_lastWasTwoPort) {
        saveLineReport();
        return;
    }
    if (!m_run)
        return;
    const QString suggested
        = QStringLiteral("link-test-%1.txt")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = askReportFile(this, suggested);
    if (path.isEmpty())
        return;
    // The file name decides the format, JSON or plain text.
    writeReport(path, isJsonReportFile(path) ? linkTestJson(m_runSettings, *m_run, m_startedAt)
                                             : linkTestReport(m_runSettings, *m_run, m_startedAt));
}

void LinkTestWindow::writeReport(const QString &path, const std::string &report)
{
    const QByteArray file = QFile::encodeName(path);
    // Binary, so the report's line ends are written as they are; the name goes through
    // QFile::encodeName for the local file system.
    std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
    out << report;
    // Closing first means a failed open, write or flush all show up in the stream's state checked
    // next.
    out.close();
    if (!out) {
        dialogs().errorBox("Unable to write to " + file.toStdString());
        return;
    }
    showState(QStringLiteral("Report saved to %1").arg(path));
}

void LinkTestWindow::startTwoPort()
{
    const LinkSettingsSummary link = m_inputs.linkSettings();
    const int rx = m_receiveOn->value();
    // The same port cannot both send and check.
    if (rx == link.port) {
        showState(QStringLiteral("Receive on another port than COM%1, which sends.").arg(rx));
        return;
    }
    auto config = std::make_unique<TwoPortConfig>();
    // One rate is the link's baud; a sweep with an empty field takes the standard rates, otherwise
    // the parsed list, and a parse error stops the start.
    if (!m_sweep->isChecked()) {
        config->rates = { unsigned(link.baud) };
    } else if (m_rates->text().trimmed().isEmpty()) {
        config->rates.assign(standardSweepRates().begin(), standardSweepRates().end());
    } else {
        std::string error;
        const auto rates = parseRateList(m_rates->text().trimmed().toStdString(), error);
        if (!rates) {
            showState(QStringLiteral("Rates: ") + latin1(error));
            return;
        }
        config->rates = *rates;
    }
    config->budget = { 0, std::chrono::seconds(m_seconds->value()) };
    config->pattern = LinePattern(m_pattern->currentData().toInt());
    config->bothWays = m_bothWays->isChecked();
    config->devices[0] = portText(link.port, link.device);
    config->devices[1] = portText(rx, portDevicePath(rx));

    // Filled here for the report and the summary, before the run starts.
    m_lineSummary = {};
    m_lineSummary.devices[0] = config->devices[0];
    m_lineSummary.devices[1] = config->devices[1];
    m_lineSummary.pattern = std::string(linePatternDescription(config->pattern));
    m_lineSummary.seed = config->seed;
    m_lineSummary.budget = std::to_string(m_seconds->value()) + " s of line time per rate";
    m_lineSummary.startedAt = QDateTime::currentDateTime()
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                  .toStdString();
    m_lineConfig = std::move(config);
    m_lineRun.reset();
    m_lineJudgement = {};
    // running() is true from here on, so the controls lock and Stop applies to the line check.
    m_lineRunning = true;
    m_stopLine = false;
    m_lastWasTwoPort = true;
    m_results->clear();
    m_diagnosis->clear();
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("Opening the ports"));
    m_timeLeft->setText(QStringLiteral("Time left: -"));
    setRunningState(true);
    showState(QStringLiteral("Running."));
    m_stopButton->setFocus();
    // From the event loop: Start's click ends first, and the window answers from the run's
    // waits on.
    QTimer::singleShot(0, this, &LinkTestWindow::runTwoPort);
}

void LinkTestWindow::runTwoPort()
{
    // Runs only once per start: startTwoPort resets m_lineRun, and this call sets it.
    if (!m_lineRunning || m_lineRun)
        return;
    const LinkSettingsSummary link = m_inputs.linkSettings();
    // Both adapters are taken to want the line control the link's sends have (RTS around a
    // send for a transceiver without automatic direction).
    SendOptions options;
    options.set(SendOption::SetDTR, link.setDtrBefore);
    options.set(SendOption::SetRTS, link.setRtsBefore);
    options.set(SendOption::ClearDTR, link.clearDtrAfter);
    options.set(SendOption::ClearRTS, link.clearRtsAfter);
    options.set(SendOption::SetPrio, link.setPriority);
    // An opener set on the window takes the place of openComPort.
    const PortOpener opener = m_opener ? m_opener : PortOpener(openComPort);
    // Whether the link lent its port is kept, so the port is taken back only if it was.
    const bool lent = m_inputs.lendPort();
    bool finished = false;
    {
        // The ends exist only in this block, so they are destroyed before the link takes its port
        // back.
        ChannelLineEnd first(link.port, options, opener, m_lineConfig->devices[0]);
        ChannelLineEnd second(m_receiveOn->value(), options, opener, m_lineConfig->devices[1]);
        // The run keeps its results after the ends are gone; it is not run again.
        m_lineRun = std::make_unique<TwoPortRun>(
            *m_lineConfig, first, second, [&](std::chrono::milliseconds limit) {
                return waitForChannels(first.channel(), second.channel(), limit);
            });
        m_lineTimer.start();
        // Blocks here for the whole check; the progress callback updates the window, and the stop
        // predicate reads m_stopLine, which stop() sets.
        finished = m_lineRun->run([this](const SweepProgress &p) { showLineProgress(p); },
                                  [this] { return m_stopLine; });
    }
    if (lent)
        m_inputs.takePortBack();
    m_lineTimer.stop();
    m_lineRunning = false;

    // Judged from whatever results there are; a run that did not finish then gets its exit status
    // and reason overwritten.
    m_lineJudgement = judgeLineCheck(m_lineRun->results(), {}, m_lineConfig->bothWays);
    if (!finished) {
        m_lineJudgement.exitStatus
            = m_lineRun->stopped() ? kLineCheckInterrupted : kLineCheckPortFailed;
        m_lineJudgement.why = m_lineRun->stopped() ? "stopped" : m_lineRun->error();
    }
    setRunningState(false);
    showLineResults();
    if (finished) {
        m_progress->setValue(kProgressSteps);
        m_progress->setFormat(QStringLiteral("Done"));
    } else {
        m_progress->reset();
        m_progress->setFormat(QStringLiteral("%p%"));
    }
    m_timeLeft->setText(QStringLiteral("Time left: -"));

    // The session log line begins with the first direction's name and gains either the error,
    // "stopped", or each direction's verdict.
    std::string summary = "Line check " + lineCheckDirectionName(m_lineSummary, 0);
    QString state;
    if (!finished && !m_lineRun->stopped()) {
        state = QStringLiteral("Finished: ") + latin1(m_lineRun->error()) + QLatin1Char('.');
        summary += ": " + m_lineRun->error();
    } else if (!finished) {
        // A rate cut short by Stop proves nothing either way.
        state = QStringLiteral("Finished: stopped.");
        summary += ": stopped";
    } else {
        state = QStringLiteral("Finished.");
        QStringList verdicts;
        for (const DirectionVerdict &v : m_lineJudgement.directions) {
            const QString rate = v.highestPassing ? QString::number(*v.highestPassing)
                                                  : QStringLiteral("none");
            verdicts << (v.from == 0 ? QStringLiteral("%1 (COM%2 to COM%3)")
                                           .arg(rate)
                                           .arg(link.port)
                                           .arg(m_receiveOn->value())
                                     : QStringLiteral("%1 (back)").arg(rate));
            summary += (v.from ? "; back: " : ": ")
                + (v.highestPassing ? "highest rate without error "
                           + std::to_string(*v.highestPassing)
                                    : std::string("no rate without error"))
                + ", " + v.diagnosis.summary;
        }
        if (!verdicts.isEmpty())
            state += QStringLiteral(" Highest rate without error: ") + verdicts.join(QStringLiteral(", "))
                + QLatin1Char('.');
    }
    showState(state);
    if (m_onFinished)
        m_onFinished(summary, LinkTestFigures {});
}

void LinkTestWindow::showLineProgress(const SweepProgress &progress)
{
    // The first step's time left is the total the bar measures against.
    if (progress.step == 0)
        m_lineTotal = progress.left;
    m_lineLeft = progress.left;
    // Restarted at each step so updateLineProgress counts down from this step's figure.
    m_stepClock.restart();
    m_lineStep = QStringLiteral("%1 baud, %2 of %3")
                     .arg(progress.rate)
                     .arg(progress.step + 1)
                     .arg(progress.steps);
    showLineResults();
    updateLineProgress();
}

void LinkTestWindow::updateLineProgress()
{
    if (!m_lineRunning || !m_stepClock.isValid())
        return;
    // Total 20 s, 12 s left at the step and 2 s since: 10 s left, done 0.5, 500 of 1000 steps.
    // Time past the estimate stops at zero.
    const auto left = std::max(std::chrono::nanoseconds {},
                               m_lineLeft - std::chrono::nanoseconds(m_stepClock.nsecsElapsed()));
    // With no total the bar stays at 0.
    const double done = m_lineTotal.count() > 0
        ? 1.0 - double(left.count()) / double(m_lineTotal.count())
        : 0.0;
    m_progress->setFormat(m_lineStep);
    m_progress->setValue(int(done * kProgressSteps));
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    m_timeLeft->setText(QStringLiteral("Time left: ") + latin1(spanText(seconds)));
}

void LinkTestWindow::showLineResults()
{
    m_results->clear();
    if (!m_lineRun)
        return;
    const auto &results = m_lineRun->results();
    const int ports[2] = { m_inputs.linkSettings().port, m_receiveOn->value() };
    // A bold heading per direction, followed by its rows.
    for (int from = 0; from < 2; ++from) {
        auto *direction = new QTreeWidgetItem(m_results);
        direction->setFirstColumnSpanned(true);
        QString title = utf8("COM%1 \u2192 COM%2").arg(ports[from]).arg(ports[1 - from]);
        for (const DirectionVerdict &v : m_lineJudgement.directions) {
            if (v.from == from)
                title += v.highestPassing
                    ? QStringLiteral(": highest rate without error %1").arg(*v.highestPassing)
                    : QStringLiteral(": no rate without error");
        }
        direction->setText(0, title);
        QFont bold = direction->font(0);
        bold.setBold(true);
        direction->setFont(0, bold);
        bool any = false;
        for (const DirectionResult &d : results) {
            if (d.from != from)
                continue;
            any = true;
            const RateResult &r = d.result;
            const LineErrorCounts rxErrors = r.receiverErrors();
            auto *row = new QTreeWidgetItem(m_results);
            row->setText(0, QString::number(r.rate));
            row->setText(1, countText(r.tally.bitsChecked));
            row->setText(2, QString::number(r.tally.bitErrors));
            // The bound is shown with two significant digits.
            row->setText(3, QString::number(r.upperBound(), 'g', 2));
            row->setText(4, QStringLiteral("%1/%2").arg(r.tally.bytesLost).arg(r.tally.bytesInserted));
            // The receiver's frame, parity, overrun and break counts summed; the tooltip breaks
            // them down.
            row->setText(5, QString::number(rxErrors.frame + rxErrors.parity + rxErrors.overrun
                                            + rxErrors.brk));
            row->setToolTip(5, latin1(lineErrorText(rxErrors)));
            // A dash when no rate was achieved.
            row->setText(6, r.achievedRate > 0 ? QString::number(r.achievedRate, 'f', 0)
                                               : QStringLiteral("-"));
            // Rows of rates that fail are drawn in the same dark red as the window's warning.
            if (!ratePasses(r, {})) {
                for (int c = 0; c < m_results->columnCount(); ++c)
                    row->setForeground(c, QColor(0xb0, 0, 0));
            }
        }
        // A direction with no rows, such as the way back when Both ways is off, loses its heading.
        if (!any)
            delete direction;
    }
    // One line a direction, cut to the width; the whole of it and its evidence in the tip.
    QStringList told;
    for (const DirectionVerdict &v : m_lineJudgement.directions) {
        // Each direction's line is cut to the label's width; the tooltip below carries the whole
        // text and its evidence.
        told << m_diagnosis->fontMetrics().elidedText(
            utf8("COM%1 \u2192 COM%2: %3")
                .arg(ports[v.from])
                .arg(ports[1 - v.from])
                .arg(latin1(v.diagnosis.summary)),
            Qt::ElideRight, m_diagnosis->width());
    }
    m_diagnosis->setText(told.join(QLatin1Char('\n')));
    QStringList evidence;
    for (const DirectionVerdict &v : m_lineJudgement.directions) {
        evidence << utf8("COM%1 \u2192 COM%2: %3")
                        .arg(ports[v.from])
                        .arg(ports[1 - v.from])
                        .arg(latin1(v.diagnosis.summary));
        for (const std::string &e : v.diagnosis.evidence)
            evidence << QStringLiteral("  ") + latin1(e);
    }
    m_diagnosis->setToolTip(evidence.join(QLatin1Char('\n')));
    // The newest rate is at the bottom and is kept in view.
    m_results->scrollToBottom();
}

void LinkTestWindow::saveLineReport()
{
    // Nothing is saved before a line check has run, or while it is still running.
    if (!m_lineRun || m_lineRunning)
        return;
    const QString suggested
        = QStringLiteral("line-check-%1.txt")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = askReportFile(this, suggested);
    if (path.isEmpty())
        return;
    writeReport(path, isJsonReportFile(path)
                          ? lineCheckJson(m_lineSummary, *m_lineRun, m_lineJudgement)
                          : lineCheckReport(m_lineSummary, *m_lineRun, m_lineJudgement));
}

} // namespace porvik
