/*
 * Listens on one or two serial ports without sending, feeds what they receive to a BusMonitor, and
 * shows the frames, the per-address Modbus statistics and the state of the run. start() builds the
 * monitor from the controls, may open a capture, and creates one MonitorPort per device; each port
 * passes its received chunks to the monitor. A 20 ms poll timer has the channels deliver their
 * pending chunks, takes the finished frames from the monitor into FrameModel, and flushes the
 * capture, while a second timer refreshes the statistics table and the state line. stop() polls a
 * last time, reads each driver's final counters, closes the ports and then finishes the monitor.
 * Reports combine the monitor's counts with MonitorReportInfo.
 */
#include "monitor/monitor_window.h"

#include "link/device_names.h"
#include "link/fixed_link_settings.h"
#include "link/link_channel.h"
#include "monitor/frame_row.h"
#include "monitor/read_resolution.h"
#include "platform/thread_priority.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <deque>

namespace porvik {

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that a frame shows soon after the gap that ends it.
constexpr int kPollMs = 20;

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// Nanoseconds as milliseconds with three decimals, e.g. 2500000 ns shows as 2.500.
QString milliseconds(std::chrono::nanoseconds time)
{
    return QString::number(double(time.count()) / 1e6, 'f', 3);
}

QString askSaveFile(QWidget *parent, const QString &suggested)
{
    QString filter;
    QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save monitor report"), suggested,
        QStringLiteral("Text report (*.txt);;JSON report (*.json)"), &filter);
    // When the JSON filter is chosen but the name lacks .json, the suffix is added, because
    // saveReport picks the format from the path's ending alone.
    if (!path.isEmpty() && filter.startsWith(QStringLiteral("JSON"))
        && !path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
        path += QStringLiteral(".json");
    return path;
}

} // namespace

// The frames the view shows: the newest `limit`, older ones dropped and counted.
class FrameModel final : public QAbstractTableModel
{
public:
    // Columns is the count of columns, not a column: it sizes the header names and columnCount.
    enum Column { Time, Port, Direction, Bytes, Modbus, Ended, CallOuts, Columns };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat table: only the invisible root has rows.
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : Columns;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // Indexed by section, which the view keeps below Columns; the order matches the Column
        // enum.
        static const char *const names[Columns]
            = { "Time (s)", "Port", "Direction", "Bytes", "Modbus", "Ended by", "Call-outs" };
        return QString::fromLatin1(names[section]);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || std::size_t(index.row()) >= m_rows.size())
            return {};
        const FrameRow &row = m_rows[std::size_t(index.row())];
        // The tooltip is offered only on the Bytes column, and only when the row's bytes text
        // contains '!' or 'K', the letters of the XX! and BRK marks it explains.
        if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && index.column() == Bytes)) {
            if (role == Qt::ToolTipRole)
                return row.bytes.find_first_of("!K") == std::string::npos
                    ? QVariant()
                    : QStringLiteral("XX! a byte received with a framing or parity error; "
                                     "BRK a break");
            switch (index.column()) {
            case Time:
                return qs(row.time);
            case Port:
                return qs(row.port);
            case Direction:
                return qs(row.direction);
            case Bytes:
                return qs(row.bytes);
            case Modbus:
                return qs(row.modbus);
            case Ended:
                return qs(row.split);
            case CallOuts:
                return qs(row.callOuts);
            default:
                return {};
            }
        }
        // A row with call-outs shows dark red in every column.
        if (role == Qt::ForegroundRole && !row.callOuts.empty())
            return QColor(Qt::darkRed);
        return {};
    }

    // Trims in two steps so the model never holds more than m_limit rows: first the batch itself,
    // then the oldest rows already shown. Example: limit 5, 3 rows shown and 4 arriving give over
    // = 3 + 4 - 5 = 2, so rows 0 and 1 go, 4 are appended, 5 remain and 2 are added to the dropped
    // count.
    void append(std::vector<FrameRow> rows)
    {
        if (rows.empty())
            return;
        // Only the newest limit of this batch can stay.
        if (rows.size() > m_limit) {
            m_dropped += rows.size() - m_limit;
            rows.erase(rows.begin(), rows.end() - std::ptrdiff_t(m_limit));
        }
        const std::size_t over = m_rows.size() + rows.size() > m_limit
            ? m_rows.size() + rows.size() - m_limit
            : 0;
        if (over) {
            // Removal is announced before the deque changes and closed after it, as
            // QAbstractItemModel requires; the indices are those before the removal.
            beginRemoveRows({}, 0, int(over) - 1);
            m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(over));
            m_dropped += over;
            endRemoveRows();
        }
        // The new rows take the positions after the kept ones, e.g. 3 kept and 4 new are rows 3 to
        // 6.
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size()) - 1);
        for (FrameRow &r : rows)
            m_rows.push_back(std::move(r));
        endInsertRows();
    }
    void clear()
    {
        // The dropped count restarts with the rows, so a new run does not report the last run's
        // dropped frames.
        beginResetModel();
        m_rows.clear();
        m_dropped = 0;
        endResetModel();
    }
    void setLimit(std::size_t limit)
    {
        // A limit of 0 becomes 1. Lowering the limit removes the oldest rows at once and counts
        // them as dropped; raising it brings nothing back.
        m_limit = std::max<std::size_t>(1, limit);
        if (m_rows.size() > m_limit) {
            const std::size_t over = m_rows.size() - m_limit;
            beginRemoveRows({}, 0, int(over) - 1);
            m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(over));
            m_dropped += over;
            endRemoveRows();
        }
    }
    std::uint64_t dropped() const { return m_dropped; }

private:
    // A deque, since the oldest rows are erased at the front and new ones pushed at the back.
    std::deque<FrameRow> m_rows;
    std::size_t m_limit = MonitorWindow::kViewFrames;
    std::uint64_t m_dropped = 0;
};

// One listening port: fixed settings, its channel, and what its link tells.
struct MonitorPort final : LinkEvents
{
    // The open callback captures this and ignores its int argument: it opens the device through
    // the window's m_opener and keeps the status text, which start() shows if the open fails.
    MonitorPort(MonitorWindow &owner, int portIndex, int portNumber, std::string path, int baud)
        : window(owner)
        , index(portIndex)
        , device(std::move(path))
    {
        settings.portNumber = portNumber;
        settings.baudRate = baud;
        // The finest timing the adapter gives; never the driver's RS-485 mode.
        settings.driver.lowLatency = true;
        channel = std::make_unique<LinkChannel>(settings, [this](int) {
            OpenResult result = this->window.m_opener(device);
            result.device = device;
            openStatus = result.status.text;
            return result;
        });
        channel->link().setShowErrors(false);
        // Registered for the link's events here and removed in the destructor, while channel still
        // exists.
        channel->linkThread().addEvents(this);
    }
    ~MonitorPort() override
    {
        if (channel)
            channel->linkThread().removeEvents(this);
    }

    void received(const ShortString &bytes, const ReceiveStamp &stamp) override
    {
        // Chunks that come while the window has no monitor are dropped.
        if (window.m_monitor)
            window.m_monitor->received(index, bytes, stamp);
    }
    void openFailed(int, const std::string &reason) override { openFailure = reason; }
    void deviceLost(int, const std::string &lost, const std::string &reason) override
    {
        // The since-open counts belong to the device just lost, so they are added to countsBefore
        // and start again from zero; stop() adds both for the report.
        countsBefore += countsSinceOpen;
        countsSinceOpen = {};
        // An empty reason is replaced by the device name and ": gone".
        window.portLost(index, reason.empty() ? lost + ": gone" : reason);
    }
    void deviceBack(int, const std::string &back) override { window.portBack(index, back); }
    void lineDriverSet(int, const LineDriverState &state) override { lineDriver = state; }
    // Each report replaces the previous since-open value rather than adding to it, and marks the
    // driver as one that keeps counters.
    void lineErrorsCounted(int, const LineErrorCounts &sinceOpen) override
    {
        countsSinceOpen = sinceOpen;
        countsKept = true;
    }

    MonitorWindow &window;
    int index;
    std::string device;
    FixedLinkSettings settings;
    std::string openStatus;
    std::string openFailure;
    LineDriverState lineDriver;
    LineErrorCounts countsBefore;
    LineErrorCounts countsSinceOpen;
    bool countsKept = false;
    std::unique_ptr<LinkChannel> channel; // last: it goes first, while the rest is there
};

MonitorWindow::MonitorWindow(QWidget *parent, ListenOpener opener)
    : QWidget(parent, Qt::Window)
    , m_opener(std::move(opener))
    , m_asker(askSaveFile)
{
    // Without an opener passed in, devices are opened with openSerialPort in listening mode.
    if (!m_opener)
        m_opener = [](const std::string &device) {
            return openSerialPort(device, PortMode::Listen);
        };
    setWindowTitle(QStringLiteral("Bus monitor"));
    buildControls();
    connect(&m_pollTimer, &QTimer::timeout, this, &MonitorWindow::pollNow);
    connect(&m_statsTimer, &QTimer::timeout, this, [this] {
        updateStats();
        updateState();
    });
    // Starts in the stopped state: the inputs are enabled, and Stop and Save report are disabled
    // because there is no monitor yet.
    setRunningState(false);
}

MonitorWindow::~MonitorWindow()
{
    // Closed here, while the monitor their chunks go to is still there.
    m_ports.clear();
}

void MonitorWindow::buildControls()
{
    // Every widget gets this window or one of its layouts as parent, so Qt deletes them with the
    // window.
    auto *top = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    top->addLayout(grid);

    // Port A starts with "1", a port number that deviceOf maps to a device.
    m_portA = new QLineEdit(QStringLiteral("1"), this);
    m_portA->setToolTip(QStringLiteral("A port number (its device as the settings map it) or a "
                                       "device path, e.g. /dev/ttyUSB0"));
    m_portB = new QLineEdit(this);
    m_portB->setPlaceholderText(QStringLiteral("none"));
    m_portB->setToolTip(QStringLiteral("A second adapter: the other direction of a 4-wire bus, "
                                       "or the other side of a link"));
    m_baud = new QComboBox(this);
    m_baud->setEditable(true);
    for (int baud : { 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 })
        m_baud->addItem(QString::number(baud));
    m_baud->setCurrentText(QStringLiteral("9600"));
    // The lowest accepted rate is 50, the same bound start() checks.
    m_baud->setValidator(new QIntValidator(50, 4000000, m_baud));
    m_requestsOn = new QComboBox(this);
    m_requestsOn->addItems({ QStringLiteral("A"), QStringLiteral("B") });
    m_requestsOn->setToolTip(QStringLiteral("With two ports: the one that hears the master"));
    m_answerTimeout = new QSpinBox(this);
    // From 1 ms to 60 s, 1 s by default; start() passes it to the monitor as its answer time-out.
    m_answerTimeout->setRange(1, 60000);
    m_answerTimeout->setValue(1000);
    m_answerTimeout->setSuffix(QStringLiteral(" ms"));
    m_lengthCut = new QCheckBox(QStringLiteral("Cut frames at Modbus lengths"), this);
    m_lengthCut->setChecked(true);
    m_capturePath = new QLineEdit(this);
    m_capturePath->setPlaceholderText(QStringLiteral("no capture"));
    auto *browse = new QPushButton(QStringLiteral("…"), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Capture to"), m_capturePath->text(),
            QStringLiteral("pcapng (*.pcapng)"));
        if (!path.isEmpty())
            m_capturePath->setText(path);
    });
    m_captureFormat = new QComboBox(this);
    m_captureFormat->addItem(QStringLiteral("Modbus RTU (opens decoded)"));
    m_captureFormat->addItem(QStringLiteral("Serial with line events"));
    m_ringMb = new QSpinBox(this);
    // 0 shows as "one file"; start() passes the value times 1000000 as ringBytes, so 0 gives 0.
    m_ringMb->setRange(0, 100000);
    m_ringMb->setSuffix(QStringLiteral(" MB"));
    m_ringMb->setSpecialValueText(QStringLiteral("one file"));
    m_ringFiles = new QSpinBox(this);
    // 0 shows as "all" and reaches the capture as ringFiles 0.
    m_ringFiles->setRange(0, 100000);
    m_ringFiles->setSpecialValueText(QStringLiteral("all"));

    // The buddy makes the label's & shortcut move focus to its field, e.g. Alt+A to port A.
    const auto label = [this](const char *text, QWidget *buddy) {
        auto *l = new QLabel(QString::fromUtf8(text), this);
        l->setBuddy(buddy);
        return l;
    };
    int row = 0;
    grid->addWidget(label("Port &A:", m_portA), row, 0);
    grid->addWidget(m_portA, row, 1);
    grid->addWidget(label("Port &B:", m_portB), row, 2);
    grid->addWidget(m_portB, row, 3);
    grid->addWidget(label("Ba&ud:", m_baud), row, 4);
    grid->addWidget(m_baud, row, 5);
    ++row;
    grid->addWidget(new QLabel(QStringLiteral("Requests on:"), this), row, 0);
    grid->addWidget(m_requestsOn, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Answer time-out:"), this), row, 2);
    grid->addWidget(m_answerTimeout, row, 3);
    grid->addWidget(m_lengthCut, row, 4, 1, 2);
    ++row;
    auto *captureRow = new QHBoxLayout;
    captureRow->addWidget(m_capturePath, 1);
    captureRow->addWidget(browse);
    grid->addWidget(label("&Capture:", m_capturePath), row, 0);
    grid->addLayout(captureRow, row, 1, 1, 3);
    grid->addWidget(m_captureFormat, row, 4, 1, 2);
    ++row;
    grid->addWidget(new QLabel(QStringLiteral("New file past:"), this), row, 0);
    grid->addWidget(m_ringMb, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Keep files:"), this), row, 2);
    grid->addWidget(m_ringFiles, row, 3);

    auto *buttons = new QHBoxLayout;
    m_startButton = new QPushButton(QStringLiteral("&Start"), this);
    m_stopButton = new QPushButton(QStringLiteral("S&top"), this);
    m_saveButton = new QPushButton(QStringLiteral("Save &report…"), this);
    connect(m_startButton, &QPushButton::clicked, this, &MonitorWindow::start);
    connect(m_stopButton, &QPushButton::clicked, this, &MonitorWindow::stop);
    connect(m_saveButton, &QPushButton::clicked, this, &MonitorWindow::saveReport);
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_saveButton);
    buttons->addStretch(1);
    m_counts = new QLabel(this);
    buttons->addWidget(m_counts);
    top->addLayout(buttons);

    m_resolution = new QLabel(this);
    m_resolution->setWordWrap(true);
    m_state = new QLabel(this);
    m_state->setWordWrap(true);
    top->addWidget(m_resolution);
    top->addWidget(m_state);

    auto *split = new QSplitter(Qt::Vertical, this);
    m_frameModel = new FrameModel(this);
    m_frameView = new QTableView(split);
    m_frameView->setModel(m_frameModel);
    m_frameView->verticalHeader()->hide();
    m_frameView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_frameView->setWordWrap(false);
    m_frameView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_frameView->horizontalHeader()->setStretchLastSection(true);
    // The view follows the newest frames until the user scrolls away from the end, and again
    // once they scroll back to it. Asked on the user's own moves only: the range grows with
    // each batch before the view has laid it out.
    QScrollBar *bar = m_frameView->verticalScrollBar();
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
        // Deferred to the event loop so that the scroll action has moved the bar before its value
        // is compared with the maximum.
        QTimer::singleShot(0, this, [this, bar] { m_followNewest = bar->value() >= bar->maximum(); });
    });
    m_frameView->setColumnWidth(FrameModel::Time, 90);
    m_frameView->setColumnWidth(FrameModel::Port, 40);
    m_frameView->setColumnWidth(FrameModel::Direction, 70);
    m_frameView->setColumnWidth(FrameModel::Bytes, 250);
    m_frameView->setColumnWidth(FrameModel::Modbus, 380);
    m_frameView->setColumnWidth(FrameModel::Ended, 130);

    // 11 columns, one for each cell updateStats fills, in the same order.
    m_stats = new QTableWidget(0, 11, split);
    m_stats->setHorizontalHeaderLabels(
        { QStringLiteral("Address"), QStringLiteral("Requests"), QStringLiteral("Answers"),
          QStringLiteral("No answer"), QStringLiteral("CRC bad"), QStringLiteral("Exceptions"),
          QStringLiteral("Unasked"), QStringLiteral("Inner gaps"), QStringLiteral("Median ms"),
          QStringLiteral("p99 ms"), QStringLiteral("Max ms") });
    m_stats->verticalHeader()->hide();
    m_stats->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_stats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stats->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    split->addWidget(m_frameView);
    split->addWidget(m_stats);
    // The frame view gets two thirds of the splitter's height and the statistics one third.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 1);
    top->addWidget(split, 1);
    resize(1000, 640);
}

void MonitorWindow::setRunningState(bool running)
{
    for (QWidget *w : std::initializer_list<QWidget *> {
             m_portA, m_portB, m_baud, m_requestsOn, m_answerTimeout, m_lengthCut,
             m_capturePath, m_captureFormat, m_ringMb, m_ringFiles, m_startButton })
        w->setEnabled(!running);
    m_stopButton->setEnabled(running);
    // Save report depends on a monitor, not on running, so a finished run's report can still be
    // saved after Stop.
    m_saveButton->setEnabled(m_monitor != nullptr);
}

std::string MonitorWindow::deviceOf(const QString &field)
{
    // A field that parses as an integer is a port number mapped through portDevicePath; anything
    // else is a path, encoded for the file system. E.g. "2" becomes portDevicePath(2), while
    // "/dev/ttyUSB0" stays as written.
    const QString text = field.trimmed();
    bool number = false;
    const int port = text.toInt(&number);
    if (number)
        return portDevicePath(port);
    return QFile::encodeName(text).toStdString();
}

bool MonitorWindow::start()
{
    // Asking to start a running monitor is not an error.
    if (monitoring())
        return true;
    std::vector<std::string> devices;
    std::vector<int> numbers;
    for (QLineEdit *field : { m_portA, m_portB }) {
        // An empty field is skipped, so port B may be left blank for a single port.
        if (field->text().trimmed().isEmpty())
            continue;
        bool number = false;
        const int n = field->text().trimmed().toInt(&number);
        // A path gets the number of its place among the filled fields, e.g. port A 1 and port B 2.
        numbers.push_back(number ? n : int(devices.size()) + 1);
        devices.push_back(deviceOf(field->text()));
        if (devices.back().empty() || devices.back() == "loop://") {
            m_state->setText(QStringLiteral("Port %1 names no device to listen to")
                                 .arg(QChar('A' + int(devices.size()) - 1)));
            return false;
        }
    }
    // Port B alone is refused: port A has to be named.
    if (devices.empty() || m_portA->text().trimmed().isEmpty()) {
        m_state->setText(QStringLiteral("Name port A: a port number or a device"));
        return false;
    }
    // toInt gives 0 for text that is not a number, so such text fails the check below too.
    const int baud = m_baud->currentText().toInt();
    if (baud < 50) {
        m_state->setText(QStringLiteral("The baud rate is not a rate"));
        return false;
    }

    MonitorConfig config;
    config.ports = int(devices.size());
    config.baud = baud;
    // Combo index 0 is A and 1 is B; with one port the requests are on port 0.
    config.requestPort = devices.size() > 1 ? m_requestsOn->currentIndex() : 0;
    config.cutByModbusLength = m_lengthCut->isChecked();
    config.answerTimeout = std::chrono::milliseconds(m_answerTimeout->value());
    auto monitor = std::make_unique<BusMonitor>(config);

    // A capture left from an earlier run is closed first, and a capture failure is told again in
    // this run.
    m_capture.close();
    m_captureFailureTold = false;
    const QString capturePath = m_capturePath->text().trimmed();
    if (!capturePath.isEmpty()) {
        CaptureSettings cs;
        cs.path = QFile::encodeName(capturePath).toStdString();
        cs.format = m_captureFormat->currentIndex() == 0 ? CaptureFormat::ModbusRtu
                                                         : CaptureFormat::RtacSerial;
        // Megabytes are decimal here: 5 MB gives 5000000 bytes.
        cs.ringBytes = std::uint64_t(m_ringMb->value()) * 1000000;
        cs.ringFiles = unsigned(m_ringFiles->value());
        cs.portNames = devices;
        cs.application = "Porvik";
        // A capture that cannot open ends start() before m_monitor is replaced, so the earlier
        // run's monitor and its report stay.
        if (!m_capture.open(cs)) {
            m_state->setText(QStringLiteral("Capture: ") + qs(m_capture.error()));
            return false;
        }
        monitor->setCapture(&m_capture);
    }

    // From here the earlier run is replaced: view, pending entries, notes, stop time and report
    // info are reset.
    m_monitor = std::move(monitor);
    m_frameModel->clear();
    m_entries.clear();
    m_notes.clear();
    m_stopped.reset();
    m_info = {};
    m_info.devices = devices;
    m_info.baud = baud;
    QStringList resolutions;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The port goes into m_ports before it opens, so the events the link sends while it opens
        // reach an object the window owns.
        auto port = std::make_unique<MonitorPort>(*this, int(i), numbers[i], devices[i], baud);
        MonitorPort &p = *port;
        m_ports.push_back(std::move(port));
        // One port that fails clears every port, closes the capture and drops the monitor, so
        // nothing of the run is left; the reason prefers the link's openFailed text over the
        // opener's status.
        if (!p.channel->open()) {
            const std::string reason = p.openFailure.empty() ? p.openStatus : p.openFailure;
            m_ports.clear();
            m_capture.close();
            m_monitor.reset();
            m_state->setText(QStringLiteral("Cannot listen on port %1: %2")
                                 .arg(QChar('A' + int(i)), qs(reason)));
            setRunningState(false);
            return false;
        }
        bool kept = false;
        bool realTime = false;
        // The reads are stamped on the link's thread: at real-time priority a busy machine
        // delays them, and so the frames' times, the least.
        p.channel->linkThread().call([&kept, &realTime](SerialLink &link) {
            LineErrorCounts atOpen;
            // Whether the driver keeps line error counters is asked on the link's thread, where
            // the priority is raised too; kept and realTime are read just after the call.
            kept = link.countsSinceOpen(atOpen);
            realTime = systemThreadPriority().raise();
        });
        p.countsKept = kept;
        // p.lineDriver holds what the link reported through lineDriverSet while it opened.
        const ReadResolution resolution = readResolution(p.lineDriver, baud);
        const std::string line
            = (devices.size() > 1 ? std::string("port ") + char('A' + i) + ": " : "")
            + resolution.text;
        m_info.resolution += (m_info.resolution.empty() ? "" : "; ") + line;
        // The run is coarse if any port's resolution is; the resolution text then shows in dark
        // red.
        m_info.coarse = m_info.coarse || resolution.coarse;
        resolutions << qs(devices[i] + " (port " + char('A' + i) + "): " + resolution.text
                          + (realTime ? "" : "; reads at normal priority"));
    }
    m_resolution->setText(resolutions.join(QLatin1Char('\n')));
    m_resolution->setStyleSheet(m_info.coarse ? QStringLiteral("color: darkred") : QString());
    m_info.startedAt
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    // m_started is the zero of the frame times in the view and of the seconds in the state line
    // and the report.
    m_started = Clock::now();
    m_pollTimer.start(kPollMs);
    m_statsTimer.start(kStatsIntervalMs);
    setRunningState(true);
    updateStats();
    updateState();
    emit monitoringChanged(true);
    return true;
}

void MonitorWindow::pollNow()
{
    if (!m_monitor || m_ports.empty())
        return;
    // Taken before the chunks are handed over: none read after it goes by unseen.
    const Clock::time_point polled = Clock::now();
    for (auto &p : m_ports)
        p->channel->deliverNow();
    // The monitor gets the time taken before delivery, with m_entries to fill with finished
    // frames.
    m_monitor->poll(polled, m_entries);
    showEntries();
    // A full disk stops the capture at once and says so; the monitoring goes on.
    if (!m_capture.flush() && !m_captureFailureTold) {
        // Told once per run; start() resets the flag.
        m_captureFailureTold = true;
        updateState();
    }
}

void MonitorWindow::showEntries()
{
    if (m_entries.empty())
        return;
    std::vector<FrameRow> rows;
    rows.reserve(m_entries.size());
    for (const MonitoredFrame &e : m_entries)
        rows.push_back(frameRow(e, m_started));
    // Emptied so each frame is shown once.
    m_entries.clear();
    m_frameModel->append(std::move(rows));
    // Only when the user has not scrolled away from the end.
    if (m_followNewest)
        m_frameView->scrollToBottom();
}

// The order matters: the last poll takes what the ports delivered, then each port's final counts
// are read and its device closed on its link thread, the ports are destroyed, and only then does
// finish() hand over what the monitor still holds.
void MonitorWindow::stop()
{
    if (!monitoring())
        return;
    // The timers stop first so that no poll or refresh runs during the teardown.
    m_pollTimer.stop();
    m_statsTimer.stop();
    pollNow();
    m_info.driverCounts.clear();
    for (auto &p : m_ports) {
        // cancelWaits comes before the call on the link thread, which reads the last counts and
        // closes the port.
        p->channel->cancelWaits();
        // The counts at the very end, also of errors after the last bytes read.
        MonitorPort &port = *p;
        p->channel->linkThread().call([&port](SerialLink &link) {
            LineErrorCounts counts;
            if (link.countsSinceOpen(counts)) {
                port.countsSinceOpen = counts;
                port.countsKept = true;
            }
            link.closePort();
        });
        // The total covers the devices lost earlier as well as the last one; a port whose driver
        // keeps no counters gives nullopt, shown as "none kept" or null.
        LineErrorCounts total = p->countsBefore;
        total += p->countsSinceOpen;
        m_info.driverCounts.push_back(p->countsKept ? std::optional(total) : std::nullopt);
    }
    m_ports.clear();
    m_monitor->finish(m_entries);
    showEntries();
    m_capture.close();
    // m_stopped freezes the elapsed time in updateState and reportInfo.
    m_stopped = Clock::now();
    setRunningState(false);
    updateStats();
    updateState();
    emit monitoringChanged(false);
}

void MonitorWindow::portLost(int port, const std::string &why)
{
    // The monitor records the loss with the time it was seen and a reason.
    if (m_monitor)
        m_monitor->portLost(port, Clock::now(), "device lost: " + why);
    // Ports are lettered by index, 0 being A.
    m_notes.push_back("port " + std::string(1, char('A' + port)) + " lost (" + why
                      + "); listening again when it returns");
    updateState();
}

void MonitorWindow::portBack(int port, const std::string &device)
{
    m_notes.push_back("port " + std::string(1, char('A' + port)) + " back: " + device);
    updateState();
}

void MonitorWindow::updateStats()
{
    if (!m_monitor)
        return;
    const auto &stats = m_monitor->modbus().stats();
    int row = 0;
    // An address gets a row when requests, answers, no answer, CRC bad or unasked is nonzero; rows
    // and items are reused from the last refresh.
    for (int address = 0; address < 256; ++address) {
        const AddressStats &s = stats[std::size_t(address)];
        if (!s.requests && !s.answers && !s.crcBad && !s.unsolicited && !s.noAnswer)
            continue;
        if (row >= m_stats->rowCount())
            m_stats->insertRow(row);
        const bool times = s.responseTimes.count() > 0;
        const QString cells[] = {
            QString::number(address),
            QString::number(s.requests),
            QString::number(s.answers),
            QString::number(s.noAnswer),
            QString::number(s.crcBad),
            QString::number(s.exceptions),
            QString::number(s.unsolicited),
            QString::number(s.innerGaps),
            times ? milliseconds(s.responseTimes.median()) : QString(),
            times ? milliseconds(s.responseTimes.percentile(0.99)) : QString(),
            times ? milliseconds(s.responseTimes.max()) : QString(),
        };
        for (int c = 0; c < int(std::size(cells)); ++c) {
            QTableWidgetItem *item = m_stats->item(row, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_stats->setItem(row, c, item);
            }
            // Only changed text is set, so unchanged cells are not updated again every interval.
            if (item->text() != cells[c])
                item->setText(cells[c]);
        }
        ++row;
    }
    // Rows beyond the listed addresses, e.g. from an earlier run, are removed.
    m_stats->setRowCount(row);
}

void MonitorWindow::updateState()
{
    if (!m_monitor)
        return;
    const MonitorCounts &c = m_monitor->counts();
    // While running, the time up to now; after Stop, up to m_stopped.
    const double seconds
        = std::chrono::duration<double>((m_stopped ? *m_stopped : Clock::now()) - m_started)
              .count();
    QString counts = QStringLiteral("%1 frames, %2 bytes in %3 s")
                         .arg(c.frames)
                         .arg(c.bytes)
                         .arg(seconds, 0, 'f', 1);
    // Said only when some frames have left the view.
    if (const std::uint64_t dropped = m_frameModel->dropped())
        counts += QStringLiteral("; the view shows the last %1 (%2 earlier left it)")
                      .arg(m_frameModel->rowCount())
                      .arg(dropped);
    m_counts->setText(counts);

    QStringList state;
    state << (monitoring() ? QStringLiteral("Listening; nothing is sent") : QStringLiteral("Stopped"));
    // A failed capture is told in place of the file and packet count.
    if (m_capture.failed())
        state << QStringLiteral("capture stopped: %1; monitoring goes on").arg(qs(m_capture.error()));
    else if (!m_capture.files().empty())
        state << QStringLiteral("capture: %1 (%2 packets)")
                     .arg(qs(m_capture.files().back()))
                     .arg(m_capture.packets());
    // The latest notes of lost and returned devices.
    const std::size_t from = m_notes.size() > 2 ? m_notes.size() - 2 : 0;
    for (std::size_t i = from; i < m_notes.size(); ++i)
        state << qs(m_notes[i]);
    m_state->setText(state.join(QStringLiteral("; ")));
    m_state->setStyleSheet(m_capture.failed() ? QStringLiteral("color: darkred") : QString());
}

int MonitorWindow::viewFrames() const
{
    return m_frameModel->rowCount();
}

std::uint64_t MonitorWindow::droppedFromView() const
{
    return m_frameModel->dropped();
}

void MonitorWindow::setViewLimit(int frames)
{
    // Values below 1 become 1.
    m_frameModel->setLimit(std::size_t(std::max(1, frames)));
}

// Copies the start-time facts and adds the ones that change: elapsed seconds, how the run ended
// and the capture files and error as they are now, so a report taken during a run says "still
// listening".
MonitorReportInfo MonitorWindow::reportInfo() const
{
    MonitorReportInfo info = m_info;
    info.seconds
        = std::chrono::duration<double>((m_stopped ? *m_stopped : Clock::now()) - m_started).count();
    info.endedBy = m_stopped ? "Stop" : "still listening";
    info.captureFiles = m_capture.files();
    info.captureError = m_capture.error();
    return info;
}

std::string MonitorWindow::reportText() const
{
    return m_monitor ? monitorReportText(*m_monitor, reportInfo()) : std::string();
}

std::string MonitorWindow::reportJson() const
{
    return m_monitor ? monitorReportJson(*m_monitor, reportInfo()) : std::string();
}

void MonitorWindow::saveReport()
{
    if (!m_monitor)
        return;
    // The dialog proposes a .txt name; the file's ending decides the format.
    const QString path = m_asker(this, QStringLiteral("monitor-report.txt"));
    if (path.isEmpty())
        return;
    const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
    const std::string content = json ? reportJson() : reportText();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(content.data(), qint64(content.size())) != qint64(content.size())
        || !file.commit()) {
        // The path and Qt's error text go to the state line; the run itself is not touched.
        m_state->setText(QStringLiteral("Cannot save the report to %1: %2")
                             .arg(path, file.errorString()));
        return;
    }
    m_state->setText(QStringLiteral("Report saved to %1").arg(path));
}

void MonitorWindow::closeEvent(QCloseEvent *event)
{
    // A hidden monitor would keep the main window's send controls locked with nothing to say
    // why; closing it ends the run.
    stop();
    QWidget::closeEvent(event);
}

} // namespace porvik
