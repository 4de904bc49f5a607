#include "link/link_window.h"

#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "devices/device_picker_dialog.h"
#include "link/device_line.h"
#include "link/device_names.h"
#include "link/line_driver_window.h"
#include "platform/component.h"
#include "platform/errors.h"
#include "platform/fonts.h"
#include "ui_link_window.h"
#include "values/settings.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace porvik {

// The link's view of the window: the controls as they are at the moment of each step. The
// link never raises, so a stored number outside the 32-bit range reads here as 0, which names
// no port and no rate the port takes; LinkWindow::openPort has refused such numbers before.
class LinkWindow::ControlSettings final : public LinkSettings
{
public:
    explicit ControlSettings(const LinkWindow &window)
        : m_window(window)
    {
    }

    int port() const override { return intOrZero(*m_window.portParam()); }
    int baud() const override { return intOrZero(*m_window.baudParam()); }
    bool option(SendOption option) const override { return m_window.option(option); }
    LineDriverSettings lineDriver() const override
    {
        return readLineDriverSettings(IniFile(settingsFilePath("")), port());
    }

private:
    static int intOrZero(const ParamControl &param)
    {
        try {
            return param.asInteger();
        } catch (const InvalidOperation &) {
            return 0;
        }
    }

    const LinkWindow &m_window;
};

// What the link's thread reads: the controls as they were when the last job was handed to it,
// so a box ticked during a send counts from the next one.
class LinkWindow::SettingsSnapshot final : public LinkSettings
{
public:
    void take(const LinkSettings &from)
    {
        SendOptions options;
        for (int i = 0; i < kSendOptionCount; ++i)
            options.set(SendOption(i), from.option(SendOption(i)));
        LineDriverSettings lineDriver = from.lineDriver();
        std::lock_guard lock(m_mutex);
        m_port = from.port();
        m_baud = from.baud();
        m_options = options;
        m_lineDriver = std::move(lineDriver);
    }

    int port() const override
    {
        std::lock_guard lock(m_mutex);
        return m_port;
    }
    int baud() const override
    {
        std::lock_guard lock(m_mutex);
        return m_baud;
    }
    bool option(SendOption option) const override
    {
        std::lock_guard lock(m_mutex);
        return m_options.has(option);
    }
    LineDriverSettings lineDriver() const override
    {
        std::lock_guard lock(m_mutex);
        return m_lineDriver;
    }

private:
    mutable std::mutex m_mutex;
    int m_port = 0;
    int m_baud = 0;
    SendOptions m_options;
    LineDriverSettings m_lineDriver;
};

// What the driver took at each open, for the RTS boxes and the line driver window; told on
// the window's thread.
class LinkWindow::DriverWatch final : public LinkEvents
{
public:
    explicit DriverWatch(LinkWindow &window)
        : m_window(window)
    {
    }
    void lineDriverSet(int port, const LineDriverState &state) override
    {
        m_window.m_lineDriverPort = port;
        m_window.m_lineDriverState = state;
        m_window.showKernelRts(state.kernelModeOn);
        if (m_window.m_lineDriverWindow)
            m_window.m_lineDriverWindow->showState(port, state);
    }
    void portClosed(int) override { forget(); }
    void deviceLost(int, const std::string &, const std::string &) override { forget(); }

private:
    void forget()
    {
        m_window.m_lineDriverState = {};
        m_window.showKernelRts(false);
        if (m_window.m_lineDriverWindow)
            m_window.m_lineDriverWindow->clearState();
    }
    LinkWindow &m_window;
};

LinkWindow::LinkWindow(QWidget *owner, PortOpener opener)
    : QWidget(owner, Qt::Window)
    , ui(std::make_unique<Ui::LinkWindow>())
    , m_settings(std::make_unique<ControlSettings>(*this))
    , m_snapshot(std::make_unique<SettingsSnapshot>())
    , m_driverWatch(std::make_unique<DriverWatch>(*this))
    , m_deviceTimer(new QTimer(this))
{
    FormLoader loader(this);
    ui->setupUi(this);

    // The stored size is the client area; the stored place is that of the frame.
    move(366, 122);
    // MS Sans Serif 8 pt is 11 pixels high; where it is missing, a sans-serif of that height.
    setFont(formFont());
    ui->ButtonOK->setFocus();

    connect(ui->ButtonOK, &QPushButton::clicked, this, &LinkWindow::reopenAndClose);
    connect(ui->ButtonCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->PortDevice, &DeviceLine::activated, this, &LinkWindow::chooseDevice);
    connect(ui->ButtonLineDriver, &QPushButton::clicked, this, &LinkWindow::showLineDriver);
    connect(m_deviceTimer, &QTimer::timeout, this, &LinkWindow::updateDeviceLine);
    m_deviceTimer->setInterval(kDeviceLineRefreshMs);
    // A port number entered on the keypad names another device at once.
    ui->ParamPort->afterSet = [this](QObject *, double &) {
        updateDeviceLine();
        return true;
    };

    // The controls read the settings file here; the parameters write their values back.
    loader.finish();
    updateDeviceLine();
    takeSnapshot();

    // The link reads the controls as they were when each job was handed over.
    m_channel = std::make_unique<LinkChannel>(*m_snapshot, std::move(opener));
    m_channel->setBeforeJob([this] { takeSnapshot(); });
    m_channel->linkThread().addEvents(m_driverWatch.get());
    connect(m_channel.get(), &LinkChannel::delivered, this, &LinkWindow::delivered);
    connect(m_channel.get(), &LinkChannel::sendingChanged, this, &LinkWindow::sendingChanged);
}

LinkWindow::~LinkWindow()
{
    // Whoever listens may be on its way out too; the close still reaches the link's watchers,
    // the driver watch among them, while the controls it touches are here.
    blockSignals(true);
    m_channel.reset();
}

void LinkWindow::showLineDriver()
{
    if (!m_lineDriverWindow)
        m_lineDriverWindow = new LineDriverWindow(this);
    m_lineDriverWindow->load(port());
    if (m_lineDriverState.kernelModeWanted || m_lineDriverState.lowLatencyWanted
        || m_lineDriverState.latencyTimerMs >= 0 || !m_lineDriverState.settingProblems.empty())
        m_lineDriverWindow->showState(m_lineDriverPort, m_lineDriverState);
    // Beside this window, as this one stands beside the main window.
    m_lineDriverWindow->move(frameGeometry().topRight() + QPoint(8, 0));
    m_lineDriverWindow->show();
    m_lineDriverWindow->raise();
    m_lineDriverWindow->activateWindow();
}

void LinkWindow::showKernelRts(bool kernel)
{
    const QString reason = kernel
        ? QStringLiteral("Unavailable: the kernel's RS-485 mode drives RTS on this port (Line "
                         "driver...)")
        : QString();
    for (SendOption option : { SendOption::SetRTS, SendOption::ClearRTS }) {
        StoredCheckBox *box = optionBox(option);
        box->setEnabled(!kernel);
        box->setToolTip(reason);
    }
}

void LinkWindow::takeSnapshot()
{
    m_snapshot->take(*m_settings);
}

const LinkSettings &LinkWindow::settings() const
{
    return *m_settings;
}

bool LinkWindow::openPort()
{
    // A port that is open goes in any case, as it would if the new one failed to open.
    closePort();
    // Raises InvalidOperation, so the user learns why nothing opened.
    (void)port();
    (void)baud();
    return m_channel->open();
}

void LinkWindow::closePort()
{
    m_channel->close();
}

void LinkWindow::purgePort()
{
    m_channel->purge();
}

bool LinkWindow::send(const ShortString &text)
{
    return m_channel->send(text);
}

int LinkWindow::port() const
{
    return ui->ParamPort->asInteger();
}

int LinkWindow::baud() const
{
    return ui->ParamBaud->asInteger();
}

void LinkWindow::setPort(int value)
{
    // A stored number outside the 32-bit range equals no value that can be written.
    bool same = false;
    try {
        same = ui->ParamPort->asInteger() == value;
    } catch (const InvalidOperation &) {
    }
    if (same)
        return;
    ui->ParamPort->setAsInteger(value);
    updateDeviceLine();
    if (isOpen()) {
        closePort();
        openPort();
    }
}

void LinkWindow::setBaud(int value)
{
    if (static_cast<double>(value) == ui->ParamBaud->value())
        return;
    ui->ParamBaud->setValue(value);
    if (isOpen()) {
        closePort();
        openPort();
    }
}

bool LinkWindow::option(SendOption option) const
{
    return optionBox(option)->isChecked();
}

void LinkWindow::setDeviceList(SerialDeviceList devices)
{
    m_devices = std::move(devices);
    updateDeviceLine();
}

ParamControl *LinkWindow::portParam() const
{
    return ui->ParamPort;
}

ParamControl *LinkWindow::baudParam() const
{
    return ui->ParamBaud;
}

bool LinkWindow::appendCrc() const
{
    return ui->CBAppendCRC->isChecked();
}

StoredCheckBox *LinkWindow::appendCrcBox() const
{
    return ui->CBAppendCRC;
}

QPushButton *LinkWindow::lineDriverButton() const
{
    return ui->ButtonLineDriver;
}

StoredCheckBox *LinkWindow::optionBox(SendOption option) const
{
    switch (option) {
    case SendOption::SetDTR:
        return ui->CBSetDTR;
    case SendOption::SetRTS:
        return ui->CBSetRTS;
    case SendOption::WaitTXEmpty:
        return ui->CBWaitTXEmpty;
    case SendOption::SetPrio:
        return ui->CBSetPrio;
    case SendOption::WaitSame:
        return ui->CBWaitSame;
    case SendOption::ClearDTR:
        return ui->CBClearDTR;
    case SendOption::ClearRTS:
        return ui->CBClearRTS;
    }
    return nullptr;
}

QGroupBox *LinkWindow::optionsGroup() const
{
    return ui->GroupBox1;
}

QPushButton *LinkWindow::okButton() const
{
    return ui->ButtonOK;
}

QPushButton *LinkWindow::cancelButton() const
{
    return ui->ButtonCancel;
}

DeviceLine *LinkWindow::deviceLine() const
{
    return ui->PortDevice;
}

void LinkWindow::reopenAndClose()
{
    openPort();
    close();
}

void LinkWindow::updateDeviceLine()
{
    int number = 0;
    try {
        number = port();
    } catch (const InvalidOperation &) {
        const QString problem = QStringLiteral("port number out of range");
        ui->PortDevice->setText(QStringLiteral("Port → no device (%1)").arg(problem),
                                QStringLiteral("Port"), {}, problem);
        return;
    }
    const QString com = QString::fromStdString(comPortName(number));
    const std::string path = portDevicePath(number);
    if (path.empty()) {
        ui->PortDevice->setText(com + QStringLiteral(" → no device"), com, {},
                                QStringLiteral("no device"));
        return;
    }
    const DeviceLookup found = m_devices.lookup(path);
    ui->PortDevice->setText(
        com + QStringLiteral(" → ") + QString::fromUtf8(describeLookup(path, found)), com,
        QString::fromUtf8(briefDevice(path, found)), QString::fromUtf8(lookupProblem(found)));
}

void LinkWindow::chooseDevice()
{
    const int number = port();
    const std::optional<std::string> chosen
        = DevicePickerDialog::pick(m_devices.lister(), portDevicePath(number), this);
    if (chosen) {
        setPortDevicePath(number, *chosen);
        updateDeviceLine();
    }
}

void LinkWindow::showEvent(QShowEvent *event)
{
    updateDeviceLine(); // much may have changed while the window was hidden
    m_deviceTimer->start();
    QWidget::showEvent(event);
}

void LinkWindow::hideEvent(QHideEvent *event)
{
    m_deviceTimer->stop();
    QWidget::hideEvent(event);
}

void LinkWindow::keyPressEvent(QKeyEvent *event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        (focused && isAncestorOf(focused) ? focused : ui->ButtonOK)->click();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        event->accept();
        ui->ButtonCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace porvik
