#include "numpad/numerot.h"

#include "numpad/desim.h"
#include "values/value_panel.h"
#include "values/number_text.h"
#include "platform/component.h"
#include "platform/fonts.h"
#include "ui_numerot.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QTimer>

namespace porvik {

namespace {

TFormNumerot *gFormNumerot = nullptr;

AskNumberHandler &askHandler()
{
    static AskNumberHandler handler;
    return handler;
}

// Runs at the start of the application object's destructor, while Qt is still whole.
void releaseFormNumerot()
{
    delete gFormNumerot;
    gFormNumerot = nullptr;
}

QString fromLatin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toLatin1(const QString &text)
{
    return text.toLatin1().toStdString();
}

// The spin button's glyph: a black triangle 9 wide and 6 high.
QIcon triangle(bool up)
{
    QPixmap pixmap(9, 6);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const QPolygon shape = up ? QPolygon({ QPoint(4, 0), QPoint(9, 6), QPoint(0, 6) })
                              : QPolygon({ QPoint(0, 0), QPoint(9, 0), QPoint(4, 6) });
    painter.drawPolygon(shape);
    return QIcon(pixmap);
}

// A typed character as the keyboard delivers it: Ctrl+Backspace types the delete character.
// 0 for keys that type nothing (Tab, arrows, function keys, modifiers, Delete).
char typedCharacter(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Backspace:
        return event.modifiers() & Qt::ControlModifier ? '\x7f' : '\b';
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return 0;
    default:
        break;
    }
    const QString text = event.text();
    if (text.size() != 1 || text.at(0).unicode() == 0 || text.at(0).unicode() > 0xFF)
        return 0;
    return static_cast<char>(text.at(0).unicode());
}

} // namespace

bool AskNumber(const std::string &question, double &value, int decimals, double lowLimit,
               double highLimit)
{
    if (const AskNumberHandler handler = askHandler())
        return handler(question, value, decimals, lowLimit, highLimit);
    if (!gFormNumerot) {
        gFormNumerot = new TFormNumerot();
        qAddPostRoutine(releaseFormNumerot);
    }
    return gFormNumerot->Ask(question, value, lowLimit, highLimit, decimals);
}

void setAskNumberHandler(AskNumberHandler handler)
{
    askHandler() = std::move(handler);
}

TFormNumerot *FormNumerot()
{
    return gFormNumerot;
}

TFormNumerot::TFormNumerot(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TFormNumerot)
{
    {
        FormLoader loader(this);
        ui->setupUi(this);
        loader.finish();
    }
    setFixedSize(size());
    applyFonts();

    // The whole number stays highlighted while the keypad, not the field, has the focus.
    QPalette editPalette = ui->EditLuku->palette();
    for (const auto role : { QPalette::Highlight, QPalette::HighlightedText })
        editPalette.setBrush(QPalette::Inactive, role, editPalette.brush(QPalette::Active, role));
    ui->EditLuku->setPalette(editPalette);

    ui->SpinButtonLukuUp->setIcon(triangle(true));
    ui->SpinButtonLukuUp->setIconSize(QSize(9, 6));
    ui->SpinButtonLukuDown->setIcon(triangle(false));
    ui->SpinButtonLukuDown->setIconSize(QSize(9, 6));

    for (QPushButton *digit : { ui->Button0, ui->Button1, ui->Button2, ui->Button3, ui->Button4,
                                ui->Button5, ui->Button6, ui->Button7, ui->Button8, ui->Button9 })
        connect(digit, &QPushButton::clicked, this, [this, digit] { Button0Click(digit); });
    for (QPushButton *op : { ui->ButtonMiinus, ui->ButtonPlus, ui->ButtonDiv, ui->ButtonMul })
        connect(op, &QPushButton::clicked, this, [this, op] { ButtonMiinusClick(op); });
    connect(ui->ButtonResult, &QPushButton::clicked, this, [this] { CalcResult(); });
    connect(ui->ButtonDes, &QPushButton::clicked, this, [this] { Decimal(); });
    connect(ui->ButtonBS, &QPushButton::clicked, this, [this] { BS(); });
    connect(ui->ButtonSign, &QPushButton::clicked, this, [this] { ChangeSign(); });
    connect(ui->ButtonOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(ui->ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(ui->SpinButtonLukuUp, &QToolButton::clicked, this, [this] { SpinButtonLukuUpClick(); });
    connect(ui->SpinButtonLukuDown, &QToolButton::clicked, this,
            [this] { SpinButtonLukuDownClick(); });
    ui->CounterOrig->setOnClick([this](QObject *) { LabelToClick(); });

    // Key preview: every key reaches the dialog before whichever control has the focus.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);

    ui->ButtonOK->setFocus();
}

TFormNumerot::~TFormNumerot() = default;

void TFormNumerot::applyFonts()
{
    setFont(formFont());
    ui->LabelPrompt->setFont(arialBold(21));
    ui->CounterOrig->setFont(arialBold(19));
    ui->LabelTo->setFont(arialBold(27));
    ui->EditLuku->setFont(arialBold(29));
    for (QPushButton *button : ui->GroupBoxNumerot->findChildren<QPushButton *>())
        button->setFont(arialBold(29));
    ui->ButtonCancel->setFont(arialBold(18)); // a 20-pixel cell: 18-pixel characters
}

bool TFormNumerot::Ask(const std::string &question, double &value, double lowLimit,
                       double highLimit, int decimals)
{
    m_operator = ' ';
    m_left = std::make_unique<cDesim>(0, 0, lowLimit, highLimit, 3);
    m_entry = std::make_unique<cDesim>(0, value, lowLimit, highLimit, 6);
    m_result = std::make_unique<cDesim>(decimals, value, lowLimit, highLimit, decimals);
    // The registers exist only while a value is asked for, whatever ends the asking.
    struct Registers
    {
        TFormNumerot *form;
        ~Registers()
        {
            form->m_left.reset();
            form->m_entry.reset();
            form->m_result.reset();
        }
    } const registers { this };

    ui->CounterOrig->setValue(value);
    ui->CounterOrig->setDecimals(decimals);
    ui->ErrorOver->setText(fromLatin1(formatNumber(highLimit, decimals)));
    ui->ErrorUnder->setText(fromLatin1(formatNumber(lowLimit, decimals)));
    ui->LabelPrompt->setText(QString::fromStdString(question));

    for (;;) {
        if (exec() != 1)
            return false;
        // An OK that arrives out of range shows the dialog again as it stands.
        if (m_result->InRange()) {
            value = m_result->AsFloat();
            return true;
        }
    }
}

void TFormNumerot::Number(int digit)
{
    if (!m_entry)
        return;
    m_entry->AddDigit(digit);
    UpdateDisplay();
}

void TFormNumerot::Decimal()
{
    if (!m_entry)
        return;
    m_entry->DecimalPoint();
    UpdateDisplay();
}

void TFormNumerot::ChangeSign()
{
    if (!m_entry)
        return;
    m_entry->ToggleSign();
    UpdateDisplay();
}

// Operations chain from left to right without precedence; an empty entry counts as zero.
void TFormNumerot::Oper(char op)
{
    if (!m_entry)
        return;
    if (m_operator != ' ')
        CalcResult();
    m_left->CopyValue(*m_entry);
    m_entry->Clear();
    m_operator = op;
    UpdateDisplay();
}

void TFormNumerot::CalcResult()
{
    if (!m_entry)
        return;
    m_entry->AssignValue(*m_result);
    m_left->setValue(0);
    m_operator = ' ';
    UpdateDisplay();
}

// Backspace on an empty entry withdraws the pending operation and turns the left operand back
// into typed digits ('12+' becomes '12').
void TFormNumerot::BS()
{
    if (!m_entry)
        return;
    if (!m_entry->Backspace() && m_operator != ' ') {
        m_operator = ' ';
        m_entry->AssignValue(*m_left);
        m_entry->Backspace();
    }
    UpdateDisplay();
}

void TFormNumerot::InitOrig()
{
    if (!m_entry)
        return;
    const double original = ui->CounterOrig->value();
    m_entry->setValue(original);
    m_result->setValue(original);
    m_left->setValue(0);
    m_operator = ' ';
    UpdateDisplay();
}

void TFormNumerot::SetStrVal(const std::string &text)
{
    if (!m_entry)
        return;
    m_left->setValue(0);
    m_entry->setValue(parseNumber(text));
    m_operator = ' ';
    UpdateDisplay();
}

void TFormNumerot::UpdateDisplay()
{
    if (!m_entry)
        return;
    if (cDesim::IsOperator(m_operator)) {
        ui->EditLuku->setText(fromLatin1(m_left->DisplayText() + m_operator + m_entry->DisplayText()));
        try {
            m_result->Calculate(m_operator, *m_left, *m_entry);
        } catch (...) {
            // The expression shown has no result: nothing may be confirmed until it changes.
            ui->EditLuku->deselect();
            ShowRange(false, false, false);
            throw;
        }
    } else {
        m_result->CopyValue(*m_entry);
        ui->EditLuku->setText(
            fromLatin1(m_entry->IsFinished() ? m_result->DisplayText() : m_entry->DisplayText()));
    }
    // A finished number shows highlighted, so the next digit visibly replaces it.
    if (m_entry->IsFinished())
        ui->EditLuku->setSelection(0, 50);
    else
        ui->EditLuku->deselect();
    ui->EditLuku->update();
    ShowRange(m_result->InRange(), m_result->IsOver(), m_result->IsUnder());
}

void TFormNumerot::ShowRange(bool inRange, bool over, bool under)
{
    ui->ErrorOver->setVisible(over);
    ui->ErrorUnder->setVisible(under);
    ui->ButtonOK->setVisible(inRange);
    if (inRange)
        ui->ButtonOK->setFocus(); // so that Enter confirms
}

void TFormNumerot::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFormNumerot::FormShow()
{
    m_operator = ' ';
    if (!m_left) {
        // Shown other than through Ask: there is nothing to ask, so close again.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    UpdateDisplay();
}

bool TFormNumerot::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        // An unfocused line edit drops its selection when its window becomes active; the
        // number field never has the focus and must keep showing the whole number selected.
        if (watched == ui->EditLuku)
            return true;
        break;
    case QEvent::KeyPress: {
        const auto *keyEvent = static_cast<QKeyEvent *>(event);
        switch (keyEvent->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The default button answers Enter only while it is offered.
            if (!ui->ButtonOK->isHidden())
                ui->ButtonOK->click();
            return true;
        case Qt::Key_Escape:
            ui->ButtonCancel->click();
            return true;
        default:
            break;
        }
        char key = typedCharacter(*keyEvent);
        if (key == 0)
            return false;
        FormKeyPress(key);
        return true; // no control of the dialog ever receives a typed character
    }
    case QEvent::MouseButtonPress:
        if (watched == ui->ErrorOver) {
            ErrorOverMouseDown();
            return true;
        }
        if (watched == ui->ErrorUnder) {
            ErrorUnderMouseDown();
            return true;
        }
        if (watched == ui->LabelTo)
            m_labelToPressed = true;
        break;
    case QEvent::MouseButtonRelease:
        if (watched == ui->LabelTo && m_labelToPressed) {
            m_labelToPressed = false;
            const auto *mouseEvent = static_cast<QMouseEvent *>(event);
            if (ui->LabelTo->rect().contains(mouseEvent->position().toPoint()))
                LabelToClick();
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormNumerot::FormKeyPress(char &key)
{
    if (cDesim::IsOperator(key))
        Oper(key);
    else if (key == '\b')
        BS();
    else if (key == ',' || key == '.')
        Decimal();
    else if (key >= '0' && key <= '9')
        Number(key - '0');
    else if (key == '=')
        CalcResult();
    else if (key == '\x7f')
        InitOrig();
    key = 0;
}

void TFormNumerot::Button0Click(QObject *sender)
{
    Number(sender->property("Tag").toInt());
}

void TFormNumerot::ButtonMiinusClick(QObject *sender)
{
    const QString caption = static_cast<QPushButton *>(sender)->text();
    if (!caption.isEmpty())
        Oper(caption.at(0).toLatin1());
}

void TFormNumerot::SpinButtonLukuUpClick()
{
    if (!m_entry)
        return;
    m_entry->Increment(+1);
    UpdateDisplay();
}

void TFormNumerot::SpinButtonLukuDownClick()
{
    if (!m_entry)
        return;
    m_entry->Increment(-1);
    UpdateDisplay();
}

void TFormNumerot::LabelToClick()
{
    InitOrig();
}

void TFormNumerot::ErrorOverMouseDown()
{
    SetStrVal(toLatin1(ui->ErrorOver->text()));
}

void TFormNumerot::ErrorUnderMouseDown()
{
    SetStrVal(toLatin1(ui->ErrorUnder->text()));
}

} // namespace porvik
