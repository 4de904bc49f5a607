// The keypad dialog TFormNumerot and its entry point AskNumber. One shared dialog, created on
// first use, asks for a number between two limits with a touch keypad and a small calculator
// built on three cDesim registers (desim.h): the left operand, the entry the user types and
// the result that OK hands back. The result follows every key, and OK is offered only while it
// lies within the limits.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TFormNumerot;
}

namespace porvik {

class cDesim;

// Asks for a value between lowLimit and highLimit (inclusive). True when the user confirmed an
// in-range value, which is then in value; false on cancel, value untouched. The question is
// UTF-8 text.
bool AskNumber(const std::string &question, double &value, int decimals, double lowLimit,
               double highLimit);

// Tests of callers replace the dialog with a scripted answer; an empty handler restores it.
using AskNumberHandler = std::function<bool(const std::string &question, double &value,
                                            int decimals, double lowLimit, double highLimit)>;
void setAskNumberHandler(AskNumberHandler handler);

class TFormNumerot : public QDialog
{
    Q_OBJECT
public:
    explicit TFormNumerot(QWidget *parent = nullptr);
    ~TFormNumerot() override;

    // Runs the dialog for one value; see AskNumber. Note the order of the last three
    // arguments, which differs from AskNumber's.
    bool Ask(const std::string &question, double &value, double lowLimit, double highLimit,
             int decimals);

    // The keypad's operations; each refreshes the display. Outside Ask they do nothing.
    void Number(int digit);
    void Decimal();
    void ChangeSign();
    void Oper(char op);
    void CalcResult();
    void BS();
    // Back to the starting value shown in CounterOrig.
    void InitOrig();
    // The entry becomes the number the text holds (number text with the locale's separators).
    void SetStrVal(const std::string &text);

protected:
    void showEvent(QShowEvent *event) override;
    // Key preview: sees every key before the dialog's controls do.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    // Handles one typed character and consumes it (sets it to 0).
    void FormKeyPress(char &key);
    void UpdateDisplay();
    void ShowRange(bool inRange, bool over, bool under);
    void Button0Click(QObject *sender);
    void ButtonMiinusClick(QObject *sender);
    void SpinButtonLukuUpClick();
    void SpinButtonLukuDownClick();
    void LabelToClick();
    void ErrorOverMouseDown();
    void ErrorUnderMouseDown();
    void applyFonts();

    std::unique_ptr<Ui::TFormNumerot> ui;
    std::unique_ptr<cDesim> m_left;
    std::unique_ptr<cDesim> m_entry;
    std::unique_ptr<cDesim> m_result;
    char m_operator = ' ';
    bool m_labelToPressed = false;
};

// The shared dialog, or nullptr before the first AskNumber. It has no owner and lives until
// the application object goes down.
TFormNumerot *FormNumerot();

} // namespace porvik
