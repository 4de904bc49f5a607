// TCom485: the RS-485 link, which is at the same time its own settings window. The window
// holds the link's transfer logic (link_core.h) and answers its questions about port, baud
// rate and sending options from its controls at the moment of use, so a ticked option takes
// effect at the next Send and a new port or rate at the next OpenPort.
//
// The window is built from com485.ui inside a FormLoader: its controls load their values from
// the settings file section "Com485-Params" (the window's Name and "-Params"), and the two
// parameters write theirs straight back. An error there (a settings file that cannot be
// written) leaves the constructor. The window is modeless; closing it, by OK, Cancel, Enter,
// Escape or the title bar, only hides it.
#pragma once

#include "link/link_core.h"

#include <QWidget>
#include <memory>

class QFrame;
class QGroupBox;
class QKeyEvent;
class QPushButton;
namespace Ui {
class Com485;
}

namespace porvik {

class StoredCheckBox;
class ParamControl;

class TCom485 : public QWidget
{
    Q_OBJECT
public:
    // Builds the settings window (its controls load their stored values); does not open the
    // port. Raises SettingsWriteError when a parameter cannot write its value back.
    explicit TCom485(QWidget *owner, PortOpener opener = {});
    ~TCom485() override; // closes the port

    // The window's controls, made by the form.
    QFrame *Panel1 = nullptr;
    ParamControl *ParamBaud = nullptr;
    ParamControl *ParamPort = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QPushButton *ButtonOK = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    StoredCheckBox *CBSetDTR = nullptr;
    StoredCheckBox *CBClearDTR = nullptr;
    StoredCheckBox *CBSetPrio = nullptr;
    StoredCheckBox *CBWaitTXEmpty = nullptr;
    StoredCheckBox *CBWaitSame = nullptr;
    StoredCheckBox *CBSetRTS = nullptr;
    StoredCheckBox *CBClearRTS = nullptr;

    // Closes the port if open, then opens the port ParamPort names at the rate ParamBaud
    // holds. A stored port number or rate outside the 32-bit range raises InvalidOperation before
    // anything is opened; the link is closed then.
    bool OpenPort();
    void ClosePort() { m_link->ClosePort(); }
    void PurgePort() { m_link->PurgePort(); }
    bool Opened() const { return m_link->Opened(); }
    int InCount() { return m_link->InCount(); }
    bool Send(const ShortString &text) { return m_link->Send(text); }
    void Receive(int count, ShortString &result) { m_link->Receive(count, result); }

    // The stored values; InvalidOperation when one lies outside the 32-bit range.
    int Port() const;
    int Baud() const;
    // A new value is stored and, while the port is open, the port is opened again with it;
    // the value it already has changes nothing.
    void SetPort(int value);
    void SetBaud(int value);
    // Whether the sending option's box is ticked now.
    bool Option(SendOption option) const;

    // OK opens the port with what the window shows and closes the window; Cancel only closes
    // it (what was entered is stored already).
    void ButtonOKClick();
    void ButtonCancelClick();

    LinkCore &core() { return *m_link; }

protected:
    // Enter presses the focused button, else OK; Escape presses Cancel.
    void keyPressEvent(QKeyEvent *event) override;

private:
    class ControlSettings;

    std::unique_ptr<Ui::Com485> ui;
    std::unique_ptr<ControlSettings> m_settings;
    std::unique_ptr<LinkCore> m_link;
};

} // namespace porvik
