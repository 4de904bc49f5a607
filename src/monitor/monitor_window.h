// The "Bus monitor" window: listens to one or two ports without ever driving them, and shows
// the frames it hears (time, port, direction, bytes with their line errors marked, what ended
// each, what it was as Modbus and the call-outs), a table of per-address statistics that
// updates as it goes, and the read resolution each port allows. It writes the same pcapng
// captures as porvik-monitor and saves the same report, as text or JSON.
//
// Each port is a link of its own that no settings window owns (link/link_channel.h with fixed
// settings): opened to listen (PortMode::Listen), read on its own thread, its chunks handed to
// one BusMonitor on this window's thread. The view keeps the newest kViewFrames frames; the
// statistics and the capture keep everything.
#pragma once

#include "monitor/bus_monitor.h"
#include "monitor/capture_writer.h"
#include "monitor/monitor_report.h"
#include "platform/serial_port.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;

namespace porvik {

class FrameModel;
struct MonitorPort;

class MonitorWindow : public QWidget
{
    Q_OBJECT
public:
    // Opens a device to listen; tests hand in their own.
    using ListenOpener = std::function<OpenResult(const std::string &device)>;
    // Asks where to save the report: the path, or empty when cancelled. A name ending in
    // ".json" saves the JSON report.
    using ReportAsker = std::function<QString(QWidget *parent, const QString &suggested)>;

    // Frames the view keeps by default; older ones leave the view, not the statistics.
    static constexpr int kViewFrames = 5000;
    // How often the statistics table and the counts are redrawn.
    static constexpr int kStatsIntervalMs = 250;

    explicit MonitorWindow(QWidget *parent = nullptr, ListenOpener opener = {});
    ~MonitorWindow() override;

    bool monitoring() const { return !m_ports.empty(); }
    // The monitor of the run going on or the last one; nullptr before the first Start.
    const BusMonitor *monitor() const { return m_monitor.get(); }
    // The frames the view holds now, and how many left it.
    int viewFrames() const;
    std::uint64_t droppedFromView() const;
    void setViewLimit(int frames);
    void setReportAsker(ReportAsker asker) { m_asker = std::move(asker); }
    // The report of the run going on or the last one, as saveReport writes it.
    std::string reportText() const;
    std::string reportJson() const;

    // The controls, for tests and for the main window.
    QLineEdit *portAEdit() const { return m_portA; }
    QLineEdit *portBEdit() const { return m_portB; }
    QComboBox *baudBox() const { return m_baud; }
    QComboBox *requestsOnBox() const { return m_requestsOn; }
    QLineEdit *captureEdit() const { return m_capturePath; }
    QComboBox *captureFormatBox() const { return m_captureFormat; }
    QSpinBox *ringSizeBox() const { return m_ringMb; }
    QPushButton *startButton() const { return m_startButton; }
    QPushButton *stopButton() const { return m_stopButton; }
    QTableView *frameView() const { return m_frameView; }
    QTableWidget *statsTable() const { return m_stats; }
    QLabel *stateLabel() const { return m_state; }
    QLabel *resolutionLabel() const { return m_resolution; }

public slots:
    // Opens the ports and listens; false, with the reason in the state line, when a port
    // does not open or the capture cannot start.
    bool start();
    // Ends every frame, closes the ports and the capture; the figures stay for the report.
    void stop();
    void saveReport();
    // Hands what the ports read to the monitor and the view now, not at the next beat.
    void pollNow();

signals:
    void monitoringChanged(bool monitoring);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend struct MonitorPort;
    void buildControls();
    void setRunningState(bool running);
    void showEntries();
    void updateStats();
    void updateState();
    void portLost(int port, const std::string &why);
    void portBack(int port, const std::string &device);
    // What the report says of the run beside the monitor's counts, as of now.
    MonitorReportInfo reportInfo() const;
    // The device a port field names: a number is a port the settings map, anything else a
    // device path; empty when the field is empty.
    static std::string deviceOf(const QString &field);

    ListenOpener m_opener;
    ReportAsker m_asker;
    std::unique_ptr<BusMonitor> m_monitor;
    CaptureWriter m_capture;
    bool m_captureFailureTold = false;
    std::vector<std::unique_ptr<MonitorPort>> m_ports;
    std::vector<MonitoredFrame> m_entries;
    MonitorReportInfo m_info;
    std::chrono::steady_clock::time_point m_started;
    std::optional<std::chrono::steady_clock::time_point> m_stopped;
    std::vector<std::string> m_notes; // losses and returns of devices, newest last
    bool m_followNewest = true;
    QTimer m_pollTimer;
    QTimer m_statsTimer;

    QLineEdit *m_portA = nullptr;
    QLineEdit *m_portB = nullptr;
    QComboBox *m_baud = nullptr;
    QComboBox *m_requestsOn = nullptr;
    QSpinBox *m_answerTimeout = nullptr;
    QCheckBox *m_lengthCut = nullptr;
    QLineEdit *m_capturePath = nullptr;
    QComboBox *m_captureFormat = nullptr;
    QSpinBox *m_ringMb = nullptr;
    QSpinBox *m_ringFiles = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_resolution = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_counts = nullptr;
    QTableView *m_frameView = nullptr;
    FrameModel *m_frameModel = nullptr;
    QTableWidget *m_stats = nullptr;
};

} // namespace porvik
