// LinkWindow: the RS-485 link as its own settings window. The window holds the link's transfer
// logic (serial_link.h) and answers its questions about port, baud rate and sending options
// from its controls at the moment of use, so a ticked option takes effect at the next send and
// a new port or rate at the next openPort.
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
#pragma once

#include "devices/serial_device_list.h"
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
class ParamControl;
class StoredCheckBox;

class LinkWindow : public QWidget
{
    Q_OBJECT
public:
    // How often the device line looks again while the window is shown.
    static constexpr int kDeviceLineRefreshMs = 1000;

    // Builds the settings window (its controls load their stored values); does not open the
    // port. Raises SettingsWriteError when a parameter cannot write its value back.
    explicit LinkWindow(QWidget *owner, PortOpener opener = {});
    ~LinkWindow() override; // closes the port

    // Closes the port if open, then opens the port the port parameter names at the rate the
    // baud parameter holds. A stored port number or rate outside the 32-bit range raises
    // InvalidOperation before anything is opened; the link is closed then.
    bool openPort();
    void closePort() { m_link->closePort(); }
    void purgePort() { m_link->purgePort(); }
    bool isOpen() const { return m_link->isOpen(); }
    int inCount() { return m_link->inCount(); }
    bool send(const ShortString &text) { return m_link->send(text); }
    void receive(int count, ShortString &result) { m_link->receive(count, result); }
    bool reconnectIfBack() { return m_link->reconnectIfBack(); }

    // The stored values; InvalidOperation when one lies outside the 32-bit range.
    int port() const;
    int baud() const;
    // A new value is stored and, while the port is open, the port is opened again with it;
    // the value it already has changes nothing.
    void setPort(int value);
    void setBaud(int value);
    // Whether the sending option's box is ticked now.
    bool option(SendOption option) const;

    // The devices the device line looks paths up in and the picker lists; by default those of
    // this system for this user.
    void setDeviceList(SerialDeviceList devices);

    // The window's controls, made by the form.
    ParamControl *portParam() const;
    ParamControl *baudParam() const;
    StoredCheckBox *optionBox(SendOption option) const;
    QGroupBox *optionsGroup() const;
    QPushButton *okButton() const;
    QPushButton *cancelButton() const;
    DeviceLine *deviceLine() const;

    SerialLink &link() { return *m_link; }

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

protected:
    // Enter presses the focused button, else OK; Escape presses Cancel.
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class ControlSettings;

    std::unique_ptr<Ui::LinkWindow> ui;
    std::unique_ptr<ControlSettings> m_settings;
    std::unique_ptr<SerialLink> m_link;
    SerialDeviceList m_devices;
    QTimer *m_deviceTimer = nullptr;
};

} // namespace porvik
