// LinkWindow: the RS-485 link as its own settings window. The window holds the program's link
// as a LinkChannel (link_channel.h: the link's transfer logic on its own thread, and what it
// tells delivered here) and answers its questions about port, baud rate and sending options
// from its controls as they are when a job is handed to the thread, so a ticked option takes
// effect at the next send and a new port or rate at the next openPort. What the link tells
// reaches the watchers here, on the window's thread.
//
// The window is built from link_window.ui inside a FormLoader: its controls load their values
// from the settings file section "Com485-Params" (the window's Name and "-Params"), and the two
// parameters write theirs straight back. An error there (a settings file that cannot be
// written) leaves the constructor. The window is modeless; closing it, by OK, Cancel, Enter,
// Escape or the title bar, only hides it.
//
// Below Port and Baud, the device line (device_line.h) shows what the port number names now,
// from the same mapping the link opens (device_names.h), and looks again once a second while
// the window is shown, so adapters plugged in or out and a hand-edited [Ports] show up. A click
// on it opens the device picker (devices/device_picker_dialog.h); the choice goes to [Ports]
// and, like a new port number, is opened by the next OK.
//
// Below OK and Cancel, "Line driver..." opens the port's line driver window
// (line_driver_window.h): the kernel's RS-485 mode and low latency, kept in the port's own
// section so that the link's section and the rows above keep their keys and places. While the
// driver's RS-485 mode drives RTS, the two RTS boxes are unavailable, with the reason as their
// tool tip.
#pragma once

#include "devices/serial_device_list.h"
#include "link/link_channel.h"
#include "link/link_host.h"
#include "link/link_thread.h"
#include "link/serial_link.h"

#include <QWidget>
#include <memory>

class QGroupBox;
class QKeyEvent;
class QPushButton;
class QTimer;

namespace Ui {
class LinkWindow;
}

namespace porvik {

class DeviceLine;
class LineDriverWindow;
class ParamControl;
class StoredCheckBox;

class LinkWindow : public QWidget, public LinkHost
{
    Q_OBJECT
public:
    // How often the device line looks again while the window is shown.
    static constexpr int kDeviceLineRefreshMs = 1000;
    // Received bytes reach the watchers at most this often: as often as the panes repaint.
    static constexpr int kDeliverMs = LinkChannel::kDeliverMs;

    // Builds the settings window (its controls load their stored values) and starts the link's
    // thread; does not open the port. Raises SettingsWriteError when a parameter cannot write
    // its value back.
    explicit LinkWindow(QWidget *owner, PortOpener opener = {});
    ~LinkWindow() override; // ends a running send, closes the port, ends the thread

    // Closes the port if open (ending a send that runs), then opens the port the port
    // parameter names at the rate the baud parameter holds; the steps run on the link's
    // thread, the boxes here. A stored port number or rate outside the 32-bit range raises
    // InvalidOperation before anything is opened; the link is closed then.
    bool openPort();
    void closePort();
    void purgePort();
    bool isOpen() const { return m_channel->isOpen(); }
    // Queues a Send of text with the options ticked now, on the link's thread, and returns at
    // once. One send at a time: false, and nothing sent, while one is queued or running.
    bool send(const ShortString &text);
    // A send (or a link test's frame) is queued or running on the link's thread.
    bool sending() const { return m_channel->sending(); }

    // The stored values; InvalidOperation when one lies outside the 32-bit range.
    int port() const;
    int baud() const;
    // A new value is stored and, while the port is open, the port is opened again with it;
    // the value it already has changes nothing.
    void setPort(int value);
    void setBaud(int value);
    // Whether the sending option's box is ticked now.
    bool option(SendOption option) const;
    // "Append CRC-16 (Modbus)": the main window's lines and the link test's frames carry the
    // CRC. Not one of the link's own steps, so the link never sees it.
    bool appendCrc() const;
    // The controls as they are now, for this thread's readers.
    const LinkSettings &settings() const;

    // The devices the device line looks paths up in and the picker lists; by default those of
    // this system for this user.
    void setDeviceList(SerialDeviceList devices);

    // The window's controls, made by the form.
    ParamControl *portParam() const;
    ParamControl *baudParam() const;
    StoredCheckBox *optionBox(SendOption option) const;
    QGroupBox *optionsGroup() const;
    StoredCheckBox *appendCrcBox() const;
    QPushButton *okButton() const;
    QPushButton *cancelButton() const;
    DeviceLine *deviceLine() const;
    QPushButton *lineDriverButton() const;
    // Made at the first "Line driver...".
    LineDriverWindow *lineDriverWindow() const { return m_lineDriverWindow; }

    // The link's transfer logic; it belongs to the link's thread, so only what it says of
    // itself that does not change while it runs (showErrors) may be touched here.
    SerialLink &link() { return m_channel->link(); }
    // Watchers and the error log subscribe here; what the link tells reaches them on this
    // window's thread.
    LinkThread &linkThread() { return m_channel->linkThread(); }
    // The link with its thread and their delivery here (link_channel.h).
    LinkChannel &channel() { return *m_channel; }

    // LinkHost: a step on the link's thread; the events of this thread go on meanwhile (see
    // LinkChannel::runOnLink).
    bool runOnLink(const Step &step) override { return m_channel->runOnLink(step); }
    void cancelWaits() override { m_channel->cancelWaits(); }
    bool linkOpen() const override { return isOpen(); }
    int portNumber() const override { return settings().port(); }

public slots:
    // OK: opens the port with what the window shows and closes the window. Cancel only closes
    // it (what was entered is stored already).
    void reopenAndClose();
    // Shows in the device line what the port number names now.
    void updateDeviceLine();
    // Lets the user pick the port's device among those present, starting at the current one,
    // and stores the choice as [Ports] COMn. A port number out of range raises
    // InvalidOperation, an unwritable settings file SettingsWriteError.
    void chooseDevice();
    // Hands what the link's thread has told to the watchers now, not at the next beat.
    void deliverNow() { m_channel->deliverNow(); }
    // Shows the line driver window for the port number shown now.
    void showLineDriver();

signals:
    // After each delivery of what the link told (received bytes, sends, opens …).
    void delivered();
    // A send was queued, or the last one queued has finished.
    void sendingChanged(bool sending);

protected:
    // Enter presses the focused button, else OK; Escape presses Cancel.
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class ControlSettings;
    class SettingsSnapshot;
    class DriverWatch;

    // The RTS boxes while the driver's RS-485 mode drives RTS, and back.
    void showKernelRts(bool kernel);
    // The controls into the snapshot the link's thread reads.
    void takeSnapshot();

    std::unique_ptr<Ui::LinkWindow> ui;
    std::unique_ptr<ControlSettings> m_settings;
    std::unique_ptr<SettingsSnapshot> m_snapshot;
    std::unique_ptr<DriverWatch> m_driverWatch; // told by the channel: made before it
    std::unique_ptr<LinkChannel> m_channel;
    LineDriverWindow *m_lineDriverWindow = nullptr;
    int m_lineDriverPort = 0; // the port the last state was told for
    LineDriverState m_lineDriverState;
    SerialDeviceList m_devices;
    QTimer *m_deviceTimer = nullptr;
};

} // namespace porvik
