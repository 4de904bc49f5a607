// The keypad dialog and its entry point askNumber. One shared dialog, created on first use,
// asks for a number between two limits with a touch keypad and a small calculator built on
// three registers (decimal_register.h): the left operand, the entry the user types and the
// result that OK hands back. The result follows every key, and OK is offered only while it
// lies within the limits. The starting value is shown in a value panel (values/).
#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class KeypadDialog;
}

namespace porvik {

class DecimalRegister;

// Asks for a value between lowLimit and highLimit (inclusive). True when the user confirmed an
// in-range value, which is then in value; false on cancel, value untouched. The question is
// UTF-8 text.
bool askNumber(const std::string &question, double &value, int decimals, double lowLimit,
               double highLimit);

class KeypadDialog : public QDialog
{
    Q_OBJECT
public:
    explicit KeypadDialog(QWidget *parent = nullptr);
    ~KeypadDialog() override;

    // Runs the dialog for one value; see askNumber. Note the order of the last three
    // arguments, which differs from askNumber's.
    bool ask(const std::string &question, double &value, double lowLimit, double highLimit,
             int decimals);

    // The keypad's operations; each refreshes the display. Outside ask they do nothing.
    void typeDigit(int digit);
    void typeDecimalPoint();
    void changeSign();
    void applyOperator(char op);
    void calculateResult();
    void backspace();
    // Back to the starting value shown in CounterOrig.
    void restoreOriginal();
    // The entry becomes the number the text holds (number text with the locale's separators).
    void setEntryText(const std::string &text);
    // The entry becomes the value, finished; a pending operation is dropped.
    void setEntryValue(double value);

protected:
    void showEvent(QShowEvent *event) override;
    // Key preview: sees every key before the dialog's controls do.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prepareShow();
    // Handles one typed character and consumes it (sets it to 0).
    void typeCharacter(char &key);
    void updateDisplay();
    void showRange(bool inRange, bool over, bool under);
    void digitClicked(QObject *sender);
    void operatorClicked(QObject *sender);
    void stepUp();
    void stepDown();
    void takeHighLimit();
    void takeLowLimit();
    void applyFonts();

    std::unique_ptr<Ui::KeypadDialog> ui;
    std::unique_ptr<DecimalRegister> m_left;
    std::unique_ptr<DecimalRegister> m_entry;
    std::unique_ptr<DecimalRegister> m_result;
    char m_operator = ' ';
    // The pending operation shown has no result (it overflowed): m_result is stale.
    bool m_resultFailed = false;
    bool m_labelToPressed = false;
};

// The shared dialog, or nullptr before the first askNumber. It has no owner and lives until
// the application object goes down.
KeypadDialog *keypadDialog();

} // namespace porvik
