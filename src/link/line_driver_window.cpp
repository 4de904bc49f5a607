/*
 * Builds a tool window that edits one port's line driver settings and shows what the driver took
 * at the last open. Each control change is written at once to that port's section of the settings
 * file through store, which also emits changed. load fills the controls from the file with
 * m_loading set, so those fills write nothing back. showState and clearState fill the two labels,
 * and fitToText then grows the window to fit them.
 */
#include "link/line_driver_window.h"

#include "platform/errors.h"
#include "platform/fonts.h"
#include "values/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace porvik {

namespace {

// Index 0 is "high" and index 1 is "low". The connects in the constructor and in load map index 0
// to the stored value 1, so this order must hold.
QComboBox *levelBox(QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->addItem(QStringLiteral("high"));
    box->addItem(QStringLiteral("low"));
    return box;
}

// The range runs from 0 to kRs485MaxDelayMs. A stored value outside it is clamped by
// QSpinBox::setValue when load shows it.
QSpinBox *delayBox(QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setRange(0, int(kRs485MaxDelayMs));
    box->setSuffix(QStringLiteral(" ms"));
    return box;
}

// Latin-1 maps every byte to one character, so any byte in a driver or settings text shows as a
// character.
QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace

LineDriverWindow::LineDriverWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_kernelMode(new QCheckBox(QStringLiteral("Kernel RS-485 mode"), this))
    , m_rtsOnSend(levelBox(this))
    , m_rtsAfterSend(levelBox(this))
    , m_delayBefore(delayBox(this))
    , m_delayAfter(delayBox(this))
    , m_rxDuringTx(new QCheckBox(QStringLiteral("Receive during send"), this))
    , m_terminateBus(new QCheckBox(QStringLiteral("Bus termination"), this))
    , m_lowLatency(new QCheckBox(QStringLiteral("Low latency"), this))
    , m_latency(new QLabel(this))
    , m_state(new QLabel(this))
{
    setObjectName(QStringLiteral("LineDriver"));
    setFont(formFont());
    m_kernelMode->setToolTip(QStringLiteral(
        "The UART switches RTS itself at the last stop bit; Porvik's own RTS steps are off "
        "meanwhile"));
    m_lowLatency->setToolTip(QStringLiteral(
        "ASYNC_LOW_LATENCY: a USB adapter passes received bytes on at once instead of after its "
        "latency timer"));
    m_state->setWordWrap(true);
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_latency->setWordWrap(true);

    auto *mode = new QFormLayout;
    mode->addRow(QStringLiteral("RTS while sending"), m_rtsOnSend);
    mode->addRow(QStringLiteral("RTS after sending"), m_rtsAfterSend);
    mode->addRow(QStringLiteral("Delay before send"), m_delayBefore);
    mode->addRow(QStringLiteral("Delay after send"), m_delayAfter);
    mode->addRow(m_rxDuringTx);
    mode->addRow(m_terminateBus);
    mode->setContentsMargins(16, 0, 0, 0);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    auto *note = new QLabel(QStringLiteral("Taken at the next open (OK in the settings window)."),
                            this);
    note->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_kernelMode);
    layout->addLayout(mode);
    layout->addWidget(m_lowLatency);
    layout->addWidget(m_latency);
    layout->addWidget(note);
    layout->addWidget(m_state);
    layout->addStretch(1);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(300, 360);

    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Each of the four checkboxes stores 1 when checked and 0 when cleared, under its own key.
    const auto flag = [this](QCheckBox *box, LineDriverKey key) {
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) { store(key, on ? 1 : 0); });
    };
    flag(m_kernelMode, LineDriverKey::KernelMode);
    flag(m_rxDuringTx, LineDriverKey::RxDuringTx);
    flag(m_terminateBus, LineDriverKey::TerminateBus);
    flag(m_lowLatency, LineDriverKey::LowLatency);
    // Choosing "high" (index 0) stores 1 and choosing "low" stores 0.
    connect(m_rtsOnSend, &QComboBox::currentIndexChanged, this,
            [this](int index) { store(LineDriverKey::RtsOnSend, index == 0 ? 1 : 0); });
    connect(m_rtsAfterSend, &QComboBox::currentIndexChanged, this,
            [this](int index) { store(LineDriverKey::RtsAfterSend, index == 0 ? 1 : 0); });
    connect(m_delayBefore, &QSpinBox::valueChanged, this,
            [this](int ms) { store(LineDriverKey::DelayBefore, ms); });
    connect(m_delayAfter, &QSpinBox::valueChanged, this,
            [this](int ms) { store(LineDriverKey::DelayAfter, ms); });
    // This is a second handler on the same checkbox: besides storing, a toggle enables or disables
    // the RS-485 rows.
    connect(m_kernelMode, &QCheckBox::toggled, this, [this] { enableModeRows(); });
    // m_problems is still empty here, so only the "not opened" line shows.
    clearState();
}

void LineDriverWindow::load(int port)
{
    m_port = port;
    setWindowTitle(QStringLiteral("Line driver COM%1").arg(port));
    // The returned settings also carry the reasons for any stored value that was refused, kept
    // below for clearState.
    const LineDriverSettings s = readLineDriverSettings(IniFile(settingsFilePath("")), port);
    // The setters below emit their change signals. Without this flag, store would write back the
    // values just read.
    m_loading = true;
    m_kernelMode->setChecked(s.kernelMode);
    m_rtsOnSend->setCurrentIndex(s.rtsOnSend ? 0 : 1);
    m_rtsAfterSend->setCurrentIndex(s.rtsAfterSend ? 0 : 1);
    m_delayBefore->setValue(s.delayBeforeMs);
    m_delayAfter->setValue(s.delayAfterMs);
    m_rxDuringTx->setChecked(s.rxDuringTx);
    m_terminateBus->setChecked(s.terminateBus);
    m_lowLatency->setChecked(s.lowLatency);
    m_loading = false;
    m_problems = s.problems;
    // setChecked emits toggled only when the state changes, so the rows are set here in every
    // case.
    enableModeRows();
    clearState();
}

void LineDriverWindow::store(LineDriverKey key, int value)
{
    if (m_loading)
        return;
    // Each call opens the file and writes one key under m_port, which is 0 until load sets it.
    IniFile file(settingsFilePath(""));
    writeLineDriverSetting(file, m_port, key, value);
    emit changed();
}

void LineDriverWindow::enableModeRows()
{
    // The rows follow the kernel mode box; the low latency box is not among them and stays
    // enabled.
    const bool on = m_kernelMode->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *> { m_rtsOnSend, m_rtsAfterSend, m_delayBefore,
                                                         m_delayAfter, m_rxDuringTx,
                                                         m_terminateBus })
        w->setEnabled(on);
}

void LineDriverWindow::showState(int port, const LineDriverState &state)
{
    // A state for any other port leaves the labels as they are.
    if (port != m_port)
        return;
    QStringList lines;
    for (const std::string &problem : state.settingProblems)
        lines << latin1(problem);
    // The prefix appears only when the driver accepted the mode; otherwise the text stands alone
    // as the reason it was refused.
    if (state.kernelModeWanted)
        lines << (state.kernelModeOn ? QStringLiteral("Driver accepted: ") : QString())
                + latin1(state.kernelModeText);
    // A non-empty low latency text wins over the plain "set" line.
    if (!state.lowLatencyText.empty())
        lines << latin1(state.lowLatencyText);
    else if (state.lowLatencyOn)
        lines << QStringLiteral("Low latency set.");
    m_state->setText(lines.join(QLatin1Char('\n')));
    // A negative latencyTimerMs means there is no timer to show.
    m_latency->setText(state.latencyTimerMs >= 0
                           ? QStringLiteral("Latency timer: %1 ms").arg(state.latencyTimerMs)
                           : QStringLiteral("Latency timer: none in sysfs"));
    fitToText();
}

void LineDriverWindow::clearState()
{
    QStringList lines;
    for (const std::string &problem : m_problems)
        lines << latin1(problem);
    lines << QStringLiteral("Port not opened with these settings yet.");
    m_state->setText(lines.join(QLatin1Char('\n')));
    m_latency->setText(QStringLiteral("Latency timer: known after the open"));
    fitToText();
}

// A word-wrapped label does not raise a window's minimum height: without this, a long refusal
// text squeezes the rows above it.
void LineDriverWindow::fitToText()
{
    // The layout is activated first so that the height it reports already counts the labels' new
    // text.
    layout()->activate();
    const int needed = layout()->totalHeightForWidth(width());
    // The window only grows here; it never shrinks back when the text gets shorter.
    if (needed > height())
        resize(width(), needed);
}

} // namespace porvik
