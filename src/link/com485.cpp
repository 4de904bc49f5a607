#include "link/com485.h"

#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "platform/component.h"
#include "platform/errors.h"
#include "platform/fonts.h"
#include "ui_com485.h"

#include <QKeyEvent>
#include <QPushButton>

namespace porvik {

// The link's view of the window: the controls as they are at the moment of each step. The
// link never raises, so a stored number outside the 32-bit range reads here as 0, which names
// no port and no rate the port takes; TCom485::OpenPort has refused such numbers before.
class TCom485::ControlSettings final : public LinkSettings
{
public:
    explicit ControlSettings(const TCom485 &form)
        : m_form(form)
    {
    }

    int Port() const override { return intOrZero(*m_form.ParamPort); }
    int Baud() const override { return intOrZero(*m_form.ParamBaud); }
    bool Option(SendOption option) const override { return m_form.Option(option); }

private:
    static int intOrZero(const ParamControl &param)
    {
        try {
            return param.asInteger();
        } catch (const InvalidOperation &) {
            return 0;
        }
    }

    const TCom485 &m_form;
};

TCom485::TCom485(QWidget *owner, PortOpener opener)
    : QWidget(owner, Qt::Window)
    , ui(std::make_unique<Ui::Com485>())
    , m_settings(std::make_unique<ControlSettings>(*this))
    , m_link(std::make_unique<LinkCore>(*m_settings, std::move(opener)))
{
    FormLoader loader(this);
    ui->setupUi(this);
    Panel1 = ui->Panel1;
    ParamBaud = ui->ParamBaud;
    ParamPort = ui->ParamPort;
    ButtonCancel = ui->ButtonCancel;
    ButtonOK = ui->ButtonOK;
    GroupBox1 = ui->GroupBox1;
    CBSetDTR = ui->CBSetDTR;
    CBClearDTR = ui->CBClearDTR;
    CBSetPrio = ui->CBSetPrio;
    CBWaitTXEmpty = ui->CBWaitTXEmpty;
    CBWaitSame = ui->CBWaitSame;
    CBSetRTS = ui->CBSetRTS;
    CBClearRTS = ui->CBClearRTS;

    // The stored size is the client area; the stored place is that of the frame.
    move(366, 122);
    // MS Sans Serif 8 pt is 11 pixels high; where it is missing, a sans-serif of that height.
    setFont(formFont());
    ButtonOK->setFocus();

    connect(ButtonOK, &QPushButton::clicked, this, &TCom485::ButtonOKClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &TCom485::ButtonCancelClick);

    // The controls read the settings file here; the parameters write their values back.
    loader.finish();
}

TCom485::~TCom485()
{
    m_link->ClosePort();
}

bool TCom485::OpenPort()
{
    // A port that is open goes in any case, as it would if the new one failed to open.
    m_link->ClosePort();
    // Raises InvalidOperation, so the user learns why nothing opened.
    (void)Port();
    (void)Baud();
    return m_link->OpenPort();
}

int TCom485::Port() const
{
    return ParamPort->asInteger();
}

int TCom485::Baud() const
{
    return ParamBaud->asInteger();
}

void TCom485::SetPort(int value)
{
    // A stored number outside the 32-bit range equals no value that can be written.
    bool same = false;
    try {
        same = ParamPort->asInteger() == value;
    } catch (const InvalidOperation &) {
    }
    if (same)
        return;
    ParamPort->setAsInteger(value);
    if (Opened()) {
        ClosePort();
        OpenPort();
    }
}

void TCom485::SetBaud(int value)
{
    if (static_cast<double>(value) == ParamBaud->value())
        return;
    ParamBaud->setValue(value);
    if (Opened()) {
        ClosePort();
        OpenPort();
    }
}

bool TCom485::Option(SendOption option) const
{
    switch (option) {
    case SendOption::SetDTR:
        return CBSetDTR->isChecked();
    case SendOption::SetRTS:
        return CBSetRTS->isChecked();
    case SendOption::WaitTXEmpty:
        return CBWaitTXEmpty->isChecked();
    case SendOption::SetPrio:
        return CBSetPrio->isChecked();
    case SendOption::WaitSame:
        return CBWaitSame->isChecked();
    case SendOption::ClearDTR:
        return CBClearDTR->isChecked();
    case SendOption::ClearRTS:
        return CBClearRTS->isChecked();
    }
    return false;
}

void TCom485::ButtonOKClick()
{
    OpenPort();
    close();
}

void TCom485::ButtonCancelClick()
{
    close();
}

void TCom485::keyPressEvent(QKeyEvent *event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        (focused && isAncestorOf(focused) ? focused : ButtonOK)->click();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        event->accept();
        ButtonCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace porvik
