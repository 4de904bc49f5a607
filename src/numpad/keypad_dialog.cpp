#include "numpad/keypad_dialog.h"

#include "numpad/decimal_register.h"
#include "numpad/keypad_answer_seam.h"
#include "platform/component.h"
#include "platform/fonts.h"
#include "ui_keypad_dialog.h"
#include "values/number_text.h"
#include "values/value_panel.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QTimer>

namespace porvik {

namespace {

KeypadDialog *gKeypadDialog = nullptr;

AskNumberHandler &askHandler()
{
    static AskNumberHandler handler;
    return handler;
}

// Runs at the start of the application object's destructor, while Qt is still whole.
void releaseKeypadDialog()
{
    delete gKeypadDialog;
    gKeypadDialog = nullptr;
}

QString fromLatin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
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

bool askNumber(const std::string &question, double &value, int decimals, double lowLimit,
               double highLimit)
{
    if (const AskNumberHandler handler = askHandler())
        return handler(question, value, decimals, lowLimit, highLimit);
    if (!gKeypadDialog) {
        gKeypadDialog = new KeypadDialog();
        qAddPostRoutine(releaseKeypadDialog);
    }
    return gKeypadDialog->ask(question, value, lowLimit, highLimit, decimals);
}

void setAskNumberHandler(AskNumberHandler handler)
{
    askHandler() = std::move(handler);
}

KeypadDialog *keypadDialog()
{
    return gKeypadDialog;
}

KeypadDialog::KeypadDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::KeypadDialog)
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
        connect(digit, &QPushButton::clicked, this, [this, digit] { digitClicked(digit); });
    for (QPushButton *op : { ui->ButtonMiinus, ui->ButtonPlus, ui->ButtonDiv, ui->ButtonMul })
        connect(op, &QPushButton::clicked, this, [this, op] { operatorClicked(op); });
    connect(ui->ButtonResult, &QPushButton::clicked, this, [this] { calculateResult(); });
    connect(ui->ButtonDes, &QPushButton::clicked, this, [this] { typeDecimalPoint(); });
    connect(ui->ButtonBS, &QPushButton::clicked, this, [this] { backspace(); });
    connect(ui->ButtonSign, &QPushButton::clicked, this, [this] { changeSign(); });
    connect(ui->ButtonOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(ui->ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(ui->SpinButtonLukuUp, &QToolButton::clicked, this, [this] { stepUp(); });
    connect(ui->SpinButtonLukuDown, &QToolButton::clicked, this, [this] { stepDown(); });
    ui->CounterOrig->setOnClick([this](QObject *) { restoreOriginal(); });

    // Key preview: every key reaches the dialog before whichever control has the focus.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);

    ui->ButtonOK->setFocus();
}

KeypadDialog::~KeypadDialog() = default;

void KeypadDialog::applyFonts()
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

bool KeypadDialog::ask(const std::string &question, double &value, double lowLimit,
                       double highLimit, int decimals)
{
    m_operator = ' ';
    m_resultFailed = false;
    m_left = std::make_unique<DecimalRegister>(0, 0, lowLimit, highLimit, 3);
    m_entry = std::make_unique<DecimalRegister>(0, value, lowLimit, highLimit, 6);
    m_result = std::make_unique<DecimalRegister>(decimals, value, lowLimit, highLimit, decimals);
    // The registers exist only while a value is asked for, whatever ends the asking.
    struct Registers
    {
        KeypadDialog *form;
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
        // An OK that arrives out of range, or while the expression shown has no result, shows
        // the dialog again as it stands.
        if (!m_resultFailed && m_result->inRange()) {
            value = m_result->value();
            return true;
        }
    }
}

void KeypadDialog::typeDigit(int digit)
{
    if (!m_entry)
        return;
    m_entry->addDigit(digit);
    updateDisplay();
}

void KeypadDialog::typeDecimalPoint()
{
    if (!m_entry)
        return;
    m_entry->decimalPoint();
    updateDisplay();
}

void KeypadDialog::changeSign()
{
    if (!m_entry)
        return;
    m_entry->toggleSign();
    updateDisplay();
}

// Operations chain from left to right without precedence; an empty entry counts as zero.
void KeypadDialog::applyOperator(char op)
{
    if (!m_entry)
        return;
    if (m_operator != ' ')
        calculateResult();
    m_left->copyValue(*m_entry);
    m_entry->clear();
    m_operator = op;
    updateDisplay();
}

void KeypadDialog::calculateResult()
{
    if (!m_entry)
        return;
    // Worked out again rather than taken from the display: after a failed calculation the
    // result register still holds the result of the key before. Failing again changes nothing.
    if (DecimalRegister::isOperator(m_operator))
        m_result->calculate(m_operator, *m_left, *m_entry);
    m_entry->assignValue(*m_result);
    m_left->setValue(0);
    m_operator = ' ';
    updateDisplay();
}

// Backspace on an empty entry withdraws the pending operation and turns the left operand back
// into typed digits ('12+' becomes '12').
void KeypadDialog::backspace()
{
    if (!m_entry)
        return;
    if (!m_entry->backspace() && m_operator != ' ') {
        m_operator = ' ';
        m_entry->assignValue(*m_left);
        m_entry->backspace();
    }
    updateDisplay();
}

void KeypadDialog::restoreOriginal()
{
    if (!m_entry)
        return;
    const double original = ui->CounterOrig->value();
    m_entry->setValue(original);
    m_result->setValue(original);
    m_left->setValue(0);
    m_operator = ' ';
    updateDisplay();
}

void KeypadDialog::setEntryText(const std::string &text)
{
    setEntryValue(parseNumber(text));
}

void KeypadDialog::setEntryValue(double value)
{
    if (!m_entry)
        return;
    m_left->setValue(0);
    m_entry->setValue(value);
    m_operator = ' ';
    updateDisplay();
}

void KeypadDialog::updateDisplay()
{
    if (!m_entry)
        return;
    m_resultFailed = false;
    if (DecimalRegister::isOperator(m_operator)) {
        ui->EditLuku->setText(
            fromLatin1(m_left->displayText() + m_operator + m_entry->displayText()));
        try {
            m_result->calculate(m_operator, *m_left, *m_entry);
        } catch (...) {
            // The expression shown has no result: nothing may be confirmed until it changes.
            m_resultFailed = true;
            ui->EditLuku->deselect();
            showRange(false, false, false);
            throw;
        }
    } else {
        m_result->copyValue(*m_entry);
        ui->EditLuku->setText(
            fromLatin1(m_entry->isFinished() ? m_result->displayText() : m_entry->displayText()));
    }
    // A finished number shows highlighted, so the next digit visibly replaces it.
    if (m_entry->isFinished())
        ui->EditLuku->setSelection(0, 50);
    else
        ui->EditLuku->deselect();
    ui->EditLuku->update();
    showRange(m_result->inRange(), m_result->isOver(), m_result->isUnder());
}

void KeypadDialog::showRange(bool inRange, bool over, bool under)
{
    ui->ErrorOver->setVisible(over);
    ui->ErrorUnder->setVisible(under);
    ui->ButtonOK->setVisible(inRange);
    if (inRange)
        ui->ButtonOK->setFocus(); // so that Enter confirms
}

void KeypadDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        prepareShow();
}

void KeypadDialog::prepareShow()
{
    m_operator = ' ';
    if (!m_left) {
        // Shown other than through Ask: there is nothing to ask, so close again.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    updateDisplay();
}

bool KeypadDialog::eventFilter(QObject *watched, QEvent *event)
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
        typeCharacter(key);
        return true; // no control of the dialog ever receives a typed character
    }
    case QEvent::MouseButtonPress:
        if (watched == ui->ErrorOver) {
            takeHighLimit();
            return true;
        }
        if (watched == ui->ErrorUnder) {
            takeLowLimit();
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
                restoreOriginal();
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void KeypadDialog::typeCharacter(char &key)
{
    if (DecimalRegister::isOperator(key))
        applyOperator(key);
    else if (key == '\b')
        backspace();
    else if (key == ',' || key == '.')
        typeDecimalPoint();
    else if (key >= '0' && key <= '9')
        typeDigit(key - '0');
    else if (key == '=')
        calculateResult();
    else if (key == '\x7f')
        restoreOriginal();
    key = 0;
}

void KeypadDialog::digitClicked(QObject *sender)
{
    typeDigit(sender->property("Tag").toInt());
}

void KeypadDialog::operatorClicked(QObject *sender)
{
    const QString caption = static_cast<QPushButton *>(sender)->text();
    if (!caption.isEmpty())
        applyOperator(caption.at(0).toLatin1());
}

void KeypadDialog::stepUp()
{
    if (!m_entry)
        return;
    m_entry->increment(+1);
    updateDisplay();
}

void KeypadDialog::stepDown()
{
    if (!m_entry)
        return;
    m_entry->increment(-1);
    updateDisplay();
}

// The limit itself, not its caption read back: the caption is rounded to the caller's decimals
// and grouped in the locale's style, which the number reader may not take back.
void KeypadDialog::takeHighLimit()
{
    if (m_entry)
        setEntryValue(m_entry->highLimit());
}

void KeypadDialog::takeLowLimit()
{
    if (m_entry)
        setEntryValue(m_entry->lowLimit());
}

} // namespace porvik
