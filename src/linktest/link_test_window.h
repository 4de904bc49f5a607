// The "Link test" window: what to send, how many and how often, Start and Stop, live
// figures, progress and time left, and "Save report…". Each frame is sent from its own
// timer event and goes out on the link's thread while the window keeps answering, so Stop
// (the button, Alt+S, Escape, or Space once a run has started) ends the frame that is out at
// once.
#pragma once

#include "linktest/link_test_report.h"
#include "linktest/run_clock.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QButtonGroup;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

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

private:
    void buildControls();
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
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_warning = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_timeLeft = nullptr;
    QLabel *m_state = nullptr;
    struct FigureLabels;
    std::unique_ptr<FigureLabels> m_figures;
};

} // namespace porvik
