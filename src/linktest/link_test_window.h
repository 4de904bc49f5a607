// The "Link test" window: what to send, how many and how often, Start and Stop, live
// figures, progress and time left, and "Save report…". Each frame is sent from its own
// timer event and goes out on the link's thread while the window keeps answering, so Stop
// (the button, Alt+S, Escape, or Space once a run has started) ends the frame that is out at
// once.
//
// "Receive on" names a second port for the two-port check (linecheck/two_port_run.h): the
// link's port sends the pattern and the second port checks it, at the link's rate or over a
// sweep of rates, and both ways if asked. The window then shows the check's settings in place
// of what to send, and its results per direction and rate with the likely wiring fault in
// place of the figures. Each port is a channel of its own (channel_line_end.h); the link lends
// its port for the run and takes it back after. Left at "none", the window is the one-port
// link test.
#pragma once

#include "linecheck/line_check_report.h"
#include "link/serial_link.h"
#include "linktest/link_test_report.h"
#include "linktest/run_clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;

namespace porvik {

class FrameSender;
class LinkTestInputs;
class LinkTestRun;

class LinkTestWindow : public QWidget
{
    Q_OBJECT

public:
    // Sender, inputs and clock must outlive the window.
    LinkTestWindow(FrameSender &sender, LinkTestInputs &inputs, QWidget *parent = nullptr,
                   const RunClock &clock = steadyRunClock());
    ~LinkTestWindow() override;

    // Called once at the end of each run with the one-line summary.
    using FinishedHandler
        = std::function<void(const std::string &summary, const LinkTestFigures &figures)>;
    // Called with the live figures a few times a second while a run goes on.
    using FiguresHandler = std::function<void(const LinkTestFigures &figures)>;
    void setFinishedHandler(FinishedHandler handler) { m_onFinished = std::move(handler); }
    void setFiguresHandler(FiguresHandler handler) { m_onFigures = std::move(handler); }

    bool running() const;
    // The run going on or the last one; nullptr before the first Start.
    const LinkTestRun *run() const { return m_run.get(); }
    // The two-port run going on or the last one; nullptr before the first, and its judgement
    // once it has ended.
    const TwoPortRun *lineRun() const { return m_lineRun.get(); }
    const LineCheckJudgement &lineJudgement() const { return m_lineJudgement; }
    // Where the two-port run opens its ports by number; empty: the settings file's mapping.
    void setPortOpener(PortOpener opener) { m_opener = std::move(opener); }

    // While held, Start is unavailable with the reason as its tool tip (a monitor that listens
    // to the bus must not find this program talking on it); an empty reason releases it. A
    // run already going on is left to end.
    void holdStart(const QString &why);
    bool startHeld() const { return !m_startHeldBecause.isEmpty(); }

    // How often the live figures are redrawn and handed on.
    static constexpr int kFiguresIntervalMs = 250;

public slots:
    void start();
    void stop();
    void saveReport();
    // Reads the link's settings again and shows or hides the warning about the echo check,
    // and the note that the device outpaces the line once the figures say so.
    void refreshSettings();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void sendOneFrame();
    void updateFigures();
    void runTwoPort();
    void updateLineProgress();

private:
    void buildControls();
    void buildReceiveOn();
    void buildTwoPortControls();
    // "Receive on" names a port.
    bool twoPort() const;
    // The controls of the one-port test or of the two-port check, as "Receive on" says.
    void showMode();
    void startTwoPort();
    void showLineProgress(const SweepProgress &progress);
    void showLineResults();
    void saveLineReport();
    // Writes a report to the file chosen, and says so or shows why not.
    void writeReport(const QString &path, const std::string &report);
    void finishRun();
    void setRunningState(bool running);
    void showState(const QString &text);

    FrameSender &m_sender;
    LinkTestInputs &m_inputs;
    const RunClock &m_clock;
    std::unique_ptr<LinkTestRun> m_run;
    bool m_inFrame = false;
    LinkSettingsSummary m_runSettings; // as they were at Start, for the report
    std::string m_startedAt;
    FinishedHandler m_onFinished;
    FiguresHandler m_onFigures;
    QTimer m_frameTimer;
    QTimer m_figuresTimer;

    QButtonGroup *m_payloadGroup = nullptr;
    QSpinBox *m_length = nullptr;
    QLineEdit *m_seed = nullptr;
    QRadioButton *m_byCount = nullptr;
    QRadioButton *m_byDuration = nullptr;
    QSpinBox *m_count = nullptr;
    QSpinBox *m_duration = nullptr;
    QSpinBox *m_interval = nullptr;
    QCheckBox *m_requests = nullptr;
    QSpinBox *m_responseTimeout = nullptr;
    QPushButton *m_startButton = nullptr;
    QString m_startHeldBecause;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_warning = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_timeLeft = nullptr;
    QLabel *m_state = nullptr;
    struct FigureLabels;
    std::unique_ptr<FigureLabels> m_figures;

    // The two-port check.
    PortOpener m_opener;
    QSpinBox *m_receiveOn = nullptr;
    QGroupBox *m_twoPortGroup = nullptr;
    QLabel *m_ports = nullptr;
    QRadioButton *m_oneRate = nullptr;
    QRadioButton *m_sweep = nullptr;
    QLineEdit *m_rates = nullptr;
    QSpinBox *m_seconds = nullptr;
    QComboBox *m_pattern = nullptr;
    QCheckBox *m_bothWays = nullptr;
    QGroupBox *m_resultsGroup = nullptr;
    QTreeWidget *m_results = nullptr;
    QLabel *m_diagnosis = nullptr;
    std::unique_ptr<TwoPortConfig> m_lineConfig; // from Start until the run begins
    std::unique_ptr<TwoPortRun> m_lineRun;
    LineCheckSummary m_lineSummary;
    LineCheckJudgement m_lineJudgement;
    bool m_lineRunning = false;
    bool m_stopLine = false;
    bool m_lastWasTwoPort = false;
    QTimer m_lineTimer;
    std::chrono::nanoseconds m_lineTotal {}; // line time of the whole run
    std::chrono::nanoseconds m_lineLeft {}; // as the step under way began
    QString m_lineStep; // "115200 baud, 3 of 6"
    QElapsedTimer m_stepClock;
};

} // namespace porvik
