// The keypad dialog, driven offscreen with real key and mouse events while its modal loop
// runs. Every step of a script runs once the dialog has been shown; a watchdog closes a dialog
// that a script failed to close, so no test can hang in the modal loop.
#include "numpad/keypad_dialog.h"

#include "values/bevel_panel.h"
#include "values/value_panel.h"
#include "platform/locale.h"
#include "support/font_variants.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace porvik;

namespace {

using Step = std::function<void(KeypadDialog &)>;

// Runs one step each time a keypad dialog is shown (through Ask), from inside its modal loop.
class KeypadScript : public QObject
{
public:
    // Takes the steps in the order the dialog will be shown, and arms a ten-second watchdog before
    // the first show arrives.
    explicit KeypadScript(std::vector<Step> steps)
        : m_steps(std::move(steps))
    {
        // The filter is installed on the whole application because askNumber creates or reuses the
        // dialog itself, so the script has no dialog pointer before the first Show event.
        qApp->installEventFilter(this);
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(10000);
        // On timeout, only an active modal KeypadDialog is closed, with result 2. timedOut is set
        // so that ask reports the hang as a test failure, not just a slow test.
        QObject::connect(&m_watchdog, &QTimer::timeout, this, [this] {
            timedOut = true;
            if (auto *form = qobject_cast<KeypadDialog *>(QApplication::activeModalWidget()))
                form->done(2);
        });
        // runNext restarts the watchdog before each step, so each step gets ten seconds rather
        // than the script as a whole.
        m_watchdog.start();
    }
    // The script lives on ask's stack, so the filter must go with it; otherwise a later Show event
    // would reach a destroyed object.
    ~KeypadScript() override { qApp->removeEventFilter(this); }

    // Set by the watchdog; ask turns it into a failure.
    bool timedOut = false;
    // Index of the next step. It also counts the shows that the script has handled.
    std::size_t stepsRun = 0;
    // Set when the dialog is shown more often than there are steps. That extra show is closed with
    // result 2.
    bool ranOutOfSteps = false;

protected:
    // Only non-spontaneous Show events are acted on, meaning those that come from show() inside
    // the application rather than from the window system. The step is queued with a zero timer so
    // it runs from inside the modal loop after showing has finished. Returning false lets the
    // dialog receive the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            if (auto *form = qobject_cast<KeypadDialog *>(watched))
                QTimer::singleShot(0, this, [this, form] { runNext(*form); });
        }
        return false;
    }

private:
    void runNext(KeypadDialog &form)
    {
        // A queued call can arrive after the dialog has already been closed; there is then nothing
        // to drive.
        if (!form.isVisible())
            return;
        if (stepsRun >= m_steps.size()) {
            ranOutOfSteps = true;
            form.done(2);
            return;
        }
        // Restarted per step, so a long script of many shows does not use up one shared timeout.
        m_watchdog.start();
        // stepsRun is advanced before the call, so a step that leads to the dialog being shown
        // again queues the next step, not itself.
        m_steps[stepsRun++](form);
    }

    std::vector<Step> m_steps;
    QTimer m_watchdog;
};

// Finds a child by object name. EXPECT is used because ASSERT_* only compiles in functions
// returning void; the name is streamed so that a failure says which control was missing.
template<class T> T *control(KeypadDialog &form, const char *name)
{
    T *widget = form.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QLineEdit *edit(KeypadDialog &form)
{
    return control<QLineEdit>(form, "EditLuku");
}
QString shown(KeypadDialog &form)
{
    return edit(form)->text();
}
bool wholeSelected(KeypadDialog &form)
{
    // True only when there is a selection and it covers the whole text. An edit with text but no
    // selection gives false.
    return edit(form)->hasSelectedText() && edit(form)->selectedText() == shown(form);
}
bool okOffered(KeypadDialog &form)
{
    // isHidden reads the button's own hidden flag, so this reports whether the dialog offers OK
    // independent of whether the window is visible.
    return !control<QPushButton>(form, "ButtonOK")->isHidden();
}
bool overShown(KeypadDialog &form)
{
    return !control<QRadioButton>(form, "ErrorOver")->isHidden();
}
bool underShown(KeypadDialog &form)
{
    return !control<QRadioButton>(form, "ErrorUnder")->isHidden();
}

// Types the keys at whichever control has the focus, as a keyboard would. '\b' is Backspace,
// '\x7f' Ctrl+Backspace, '\n' Enter, '\x1b' Escape.
void type(KeypadDialog &form, const std::string &keys)
{
    // The target is picked again for each key because a key such as Enter can move focus or close
    // the dialog partway through the string.
    for (char key : keys) {
        // With nothing focused, the key goes to the dialog itself.
        QWidget *target = form.focusWidget() ? form.focusWidget() : &form;
        switch (key) {
        case '\b':
            QTest::keyClick(target, Qt::Key_Backspace);
            break;
        case '\x7f':
            QTest::keyClick(target, Qt::Key_Backspace, Qt::ControlModifier);
            break;
        case '\n':
            QTest::keyClick(target, Qt::Key_Return);
            break;
        case '\x1b':
            QTest::keyClick(target, Qt::Key_Escape);
            break;
        default:
            // Any other character is sent as that key, so letters, digits and punctuation reach
            // the dialog as a keyboard would send them.
            QTest::keyClick(target, key);
        }
    }
}

void click(KeypadDialog &form, const char *name)
{
    QWidget *widget = control<QWidget>(form, name);
    // ASSERT only leaves this helper, not the calling step, but it stops a click being sent to a
    // missing control.
    ASSERT_NE(widget, nullptr);
    // Hidden controls are refused so a test cannot press a key the dialog does not offer at that
    // moment.
    ASSERT_TRUE(widget->isVisible()) << name;
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Fixture that sets the number separators and catches error boxes for every test in this file.
class Keypad : public testing::Test
{
protected:
    // Asks through the shared dialog while the script plays.
    bool ask(double &value, int decimals, double low, double high, std::vector<Step> steps,
             const std::string &question = "Pellin pituus mm")
    {
        // The script must be constructed before askNumber, since the dialog's Show happens inside
        // that call.
        KeypadScript script(std::move(steps));
        // Blocks in the dialog's modal loop while the script's steps run. It returns whether the
        // value was confirmed.
        const bool answer = askNumber(question, value, decimals, low, high);
        EXPECT_FALSE(script.timedOut) << "the dialog stayed open";
        EXPECT_FALSE(script.ranOutOfSteps) << "the dialog was shown more often than scripted";
        return answer;
    }

    // '.' is the decimal separator and ',' the thousands separator, which is why 12.5 shows as
    // "12.5" and 9600 later shows as "9,600".
    porvik::ScopedSeparators m_separators { '.', ',' };
    // Collects the error boxes the dialog raises, in order, so tests can check their texts in
    // errors.
    porvik::test::ScriptedDialogs m_boxes;
};

// The first step waits for activation and then flushes events, so a selection lost on activation
// would already be gone when the checks run.
TEST_F(Keypad, StartsWithTheValueSelectedAndOkFocused)
{
    double value = 12.5;
    EXPECT_TRUE(ask(value, 1, 0, 100, { [](KeypadDialog &f) {
                        // The selection must survive the window becoming active.
                        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
                        QCoreApplication::processEvents();
                        EXPECT_EQ(f.windowTitle(), "Input");
                        EXPECT_EQ(control<QLabel>(f, "LabelPrompt")->text(), "Pellin pituus mm");
                        EXPECT_EQ(shown(f), "12.5");
                        EXPECT_TRUE(wholeSelected(f));
                        auto *orig = control<ValuePanel>(f, "CounterOrig");
                        EXPECT_DOUBLE_EQ(orig->value(), 12.5);
                        EXPECT_EQ(orig->valueLabel()->text(), "12.5");
                        EXPECT_FALSE(overShown(f));
                        EXPECT_FALSE(underShown(f));
                        EXPECT_TRUE(okOffered(f));
                        EXPECT_EQ(f.focusWidget(), control<QPushButton>(f, "ButtonOK"));
                        // A typed digit replaces the highlighted starting value rather than
                        // appending to it.
                        type(f, "7");
                        EXPECT_EQ(shown(f), "7");
                        EXPECT_FALSE(edit(f)->hasSelectedText()) << "typed digits are not selected";
                        type(f, "\n");
                    } }));
    EXPECT_DOUBLE_EQ(value, 7);
}

// Keys typed into a dialog asked with 12.5, one decimal, limits 0 and 100. The dialog then
// closes with Enter when OK is offered, else with Escape.
struct KeyCase
{
    // Test name used by the parameter name generator.
    const char *name;
    // Keys for type(), including its escape characters.
    const char *keys;
    // Expected text of the entry after the keys.
    const char *text;
    // Whether the whole entry is expected to be selected.
    bool selected;
    // Whether OK is expected to be offered, i.e. the live result lies within 0 to 100.
    bool ok;
    double value; // handed back on Enter
};

// Gives gtest the case name when it prints a failing parameter.
std::ostream &operator<<(std::ostream &os, const KeyCase &c)
{
    return os << c.name;
}

class KeypadKeys : public Keypad, public testing::WithParamInterface<KeyCase>
{
};

TEST_P(KeypadKeys, ShowsTheEntryAndHandsBackTheResult)
{
    const KeyCase &c = GetParam();
    double value = 12.5;
    const bool answer = ask(value, 1, 0, 100, { [&c](KeypadDialog &f) {
                                type(f, c.keys);
                                EXPECT_EQ(shown(f), QString::fromLatin1(c.text));
                                EXPECT_EQ(wholeSelected(f), c.selected);
                                EXPECT_EQ(okOffered(f), c.ok);
                                if (c.ok) {
                                    EXPECT_EQ(f.focusWidget(), control<QPushButton>(f, "ButtonOK"));
                                }
                                // Enter is tried first. If the dialog is still open, OK was not
                                // offered, and Escape closes it so the caller's 12.5 is kept.
                                type(f, "\n");
                                if (f.isVisible()) {
                                    EXPECT_FALSE(c.ok) << "Enter did not confirm";
                                    type(f, "\x1b");
                                }
                            } });
    EXPECT_EQ(answer, c.ok);
    EXPECT_DOUBLE_EQ(value, c.ok ? c.value : 12.5);
}

// Worked examples: "2+3x4" evaluates 2+3 when x is pressed, giving "5x4" and 20 on Enter. "12x+"
// multiplies by the empty entry as 0 and shows "0+". "5-7" is -2, below the lower limit, so OK is
// hidden. "99+2" is 101, above 100. Names must be valid gtest identifiers, which all of these are.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeypadKeys,
    testing::Values(KeyCase { "SumWithoutEquals", "12+5", "12+5", false, true, 17 },
                    KeyCase { "EqualsFinishesWithCallersDecimals", "12+5=", "17.0", true, true,
                              17 },
                    KeyCase { "ProductOfEmptyEntryIsZero", "12x+", "0+", false, true, 0 },
                    KeyCase { "DivisionByEmptyEntryKeepsDividend", "12/+", "12+", false, true, 12 },
                    KeyCase { "BackspaceWithdrawsTheOperation", "12+\b", "12", false, true, 12 },
                    KeyCase { "SecondBackspaceRemovesADigit", "12+\b\b", "1", false, true, 1 },
                    KeyCase { "ChainsLeftToRight", "2+3x4", "5x4", false, true, 20 },
                    KeyCase { "StarMultipliesAndShowsItself", "3*4", "3*4", false, true, 12 },
                    KeyCase { "CapitalXDoesNothing", "12X", "12", false, true, 12 },
                    KeyCase { "CommaStartsDecimals", "1,5", "1.5", false, true, 1.5 },
                    KeyCase { "PointStartsDecimals", "1.5", "1.5", false, true, 1.5 },
                    KeyCase { "MinusSubtractsLive", "5-7", "5-7", false, false, 0 },
                    KeyCase { "OverTheLimitLive", "99+2", "99+2", false, false, 0 },
                    KeyCase { "OtherCharactersIgnored", "4a b;", "4", false, true, 4 },
                    KeyCase { "CtrlBackspaceRestoresStart", "12+5\x7f", "12.5", true, true, 12.5 },
                    // The point replaces the highlighted starting value, as a digit does.
                    KeyCase { "PointStartsANewNumber", ".7", "0.7", false, true, 0.7 },
                    KeyCase { "PointThenBackspaceShowsTheValue", ".\b", "0", false, true, 0 }),
    [](const testing::TestParamInfo<KeyCase> &p) { return std::string(p.param.name); });

TEST_F(Keypad, EveryButtonWorksByTouch)
{
    double value = 12.5;
    EXPECT_TRUE(
        ask(value, 2, -100, 100, { [](KeypadDialog &f) {
                // Two decimals and a range of -100 to 100 are used, so the sign change and the
                // later negative result stay in range.
                for (const char *name :
                     { "Button1", "Button2", "ButtonPlus", "Button3", "ButtonDes", "Button5" })
                    click(f, name);
                EXPECT_EQ(shown(f), "12+3.5");
                click(f, "ButtonResult");
                // "=" formats the result with the caller's two decimals: 12+3.5 = 15.5 is shown as
                // "15.50" and selected.
                EXPECT_EQ(shown(f), "15.50");
                EXPECT_TRUE(wholeSelected(f));
                // Backspace edits the finished result character by character, first to "15.5",
                // then to "15.".
                click(f, "ButtonBS");
                EXPECT_EQ(shown(f), "15.5");
                click(f, "ButtonBS");
                EXPECT_EQ(shown(f), "15.");
                click(f, "ButtonSign");
                EXPECT_EQ(shown(f), "-15.");
                // Each up arrow adds one: -15 + 2 = -13. The down arrow then gives -14.
                click(f, "SpinButtonLukuUp");
                click(f, "SpinButtonLukuUp");
                EXPECT_EQ(shown(f), "-13.");
                click(f, "SpinButtonLukuDown");
                EXPECT_EQ(shown(f), "-14.");
                // Each operator key evaluates what is pending: "-14x4" turns into "-56-67" at the
                // division key, which leaves -123 as the dividend.
                for (const char *name : { "ButtonMul", "Button4", "ButtonMiinus", "Button6",
                                          "Button7", "ButtonDiv", "Button8", "Button9", "Button0" })
                    click(f, name);
                EXPECT_EQ(shown(f), "-123/890"); // -14 x 4 - 67 = -123
                click(f, "ButtonOK");
            } }));
    // OK computes the pending division, and the value is not rounded to the two decimals shown.
    EXPECT_DOUBLE_EQ(value, -123.0 / 890);
}

TEST_F(Keypad, StartValueComesBackFromTheCounterAndTheArrow)
{
    double value = 12.5;
    EXPECT_TRUE(ask(value, 1, 0, 100, { [](KeypadDialog &f) {
                        type(f, "3+4");
                        // LabelTo throws away the pending sum and brings back the start value,
                        // selected.
                        click(f, "LabelTo");
                        EXPECT_EQ(shown(f), "12.5");
                        EXPECT_TRUE(wholeSelected(f));
                        type(f, "3+4");
                        // Clicking the counter's value label does the same as LabelTo.
                        QTest::mouseClick(control<ValuePanel>(f, "CounterOrig")->valueLabel(),
                                          Qt::LeftButton);
                        EXPECT_EQ(shown(f), "12.5") << "a click on the counter, pending + dropped";
                        type(f, "3");
                        EXPECT_EQ(shown(f), "3") << "no operation pending any more";
                        type(f, "\n");
                    } }));
    EXPECT_DOUBLE_EQ(value, 3);
}

TEST_F(Keypad, OutOfRangeStartOffersOnlyTheBrokenLimit)
{
    double value = 150;
    EXPECT_TRUE(ask(value, 1, 0, 100, { [](KeypadDialog &f) {
                        // The out-of-range start is shown with the caller's one decimal.
                        EXPECT_EQ(shown(f), "150.0");
                        EXPECT_TRUE(overShown(f));
                        // Only the limit that is broken is offered, and its caption is the limit
                        // itself.
                        EXPECT_EQ(control<QRadioButton>(f, "ErrorOver")->text(), "100.0");
                        EXPECT_FALSE(underShown(f));
                        EXPECT_FALSE(okOffered(f));
                        type(f, "\n");
                        ASSERT_TRUE(f.isVisible()) << "Enter without OK confirms nothing";
                        // Mouse down alone takes the limit.
                        QTest::mousePress(control<QRadioButton>(f, "ErrorOver"), Qt::LeftButton);
                        EXPECT_EQ(shown(f), "100.0");
                        EXPECT_TRUE(wholeSelected(f));
                        EXPECT_TRUE(okOffered(f));
                        EXPECT_FALSE(overShown(f));
                        // The release comes after the checks, to prove that the press alone did
                        // the work.
                        QTest::mouseRelease(control<QRadioButton>(f, "ErrorOver"), Qt::LeftButton);
                        type(f, "\n");
                    } }));
    EXPECT_DOUBLE_EQ(value, 100);

    value = -5;
    EXPECT_TRUE(ask(value, 1, 0, 100, { [](KeypadDialog &f) {
                        EXPECT_TRUE(underShown(f));
                        EXPECT_FALSE(overShown(f));
                        EXPECT_EQ(control<QRadioButton>(f, "ErrorUnder")->text(), "0.0");
                        // The right button works as well, so any button press on a limit takes it.
                        QTest::mousePress(control<QRadioButton>(f, "ErrorUnder"), Qt::RightButton);
                        EXPECT_EQ(shown(f), "0.0");
                        EXPECT_TRUE(okOffered(f));
                        type(f, "\n");
                    } }));
    EXPECT_DOUBLE_EQ(value, 0);
}

// The limit itself, whatever its caption reads: German-style grouping ("100.000") and a caption
// rounded past the limit ("2.3" for 2.25) must not change what the press sets.
TEST_F(Keypad, ALimitPressSetsExactlyThatLimit)
{
    struct LimitCase
    {
        const char *name;
        char decimal;
        char thousand;
        double value;
        int decimals;
        double low;
        double high;
        const char *limitButton;
        const char *caption;
        double expected;
    };
    // The German cases use 0 decimals and '.' for thousands. The rounded cases show 2.25 with one
    // decimal as "2.3", yet the value set must stay at exactly 2.25.
    const LimitCase cases[] = {
        { "German upper", ',', '.', 150000, 0, 0, 100000, "ErrorOver", "100.000", 100000 },
        { "German lower", ',', '.', 500, 0, 1200, 100000, "ErrorUnder", "1.200", 1200 },
        { "rounded upper", '.', ',', 5, 1, 0, 2.25, "ErrorOver", "2.3", 2.25 },
        { "rounded lower", '.', ',', -5, 1, -2.25, 0, "ErrorUnder", "-2.3", -2.25 },
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Separators apply per case and are restored at the end of the iteration.
        ScopedSeparators separators(c.decimal, c.thousand);
        double value = c.value;
        EXPECT_TRUE(ask(value, c.decimals, c.low, c.high, { [&c](KeypadDialog &f) {
                            auto *limit = control<QRadioButton>(f, c.limitButton);
                            EXPECT_EQ(limit->text(), c.caption);
                            QTest::mousePress(limit, Qt::LeftButton);
                            EXPECT_TRUE(okOffered(f));
                            EXPECT_TRUE(wholeSelected(f));
                            type(f, "\n");
                            // If Enter did not confirm, Escape still closes the dialog, so a
                            // failing case ends without waiting for the watchdog.
                            if (f.isVisible())
                                type(f, "\x1b");
                        } }));
        // An exact comparison, since the limit must come back unchanged and not merely close to
        // it.
        EXPECT_EQ(value, c.expected);
    }
}

class KeypadFonts : public Keypad, public testing::WithParamInterface<porvik::test::FontVariant>
{
};

// Another machine's fonts move and resize nothing: the dialog and its keys are fixed.
TEST_P(KeypadFonts, KeepTheStoredGeometry)
{
    const porvik::test::FontVariant variant = GetParam();
    double value = 12.5;
    EXPECT_FALSE(ask(value, 1, 0, 100, { [&variant](KeypadDialog &f) {
                         // The dialog's stored size, checked before any font change.
                         EXPECT_EQ(f.size(), QSize(412, 435));
                         // Geometry snapshot of the dialog's widgets, compared after the font
                         // variant is applied.
                         const std::vector<std::string> before = porvik::test::geometries(f);
                         porvik::test::useFontVariant(f, variant);
                         QApplication::processEvents();
                         EXPECT_EQ(porvik::test::geometries(f), before);
                         // Escape leaves without confirming, which is why ask is expected to
                         // return false.
                         type(f, "\x1b");
                     } }));
}

INSTANTIATE_TEST_SUITE_P(Variants, KeypadFonts, testing::ValuesIn(porvik::test::kFontVariants),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(Keypad, ResultIsNotCutToTheCallersDecimals)
{
    double value = 5;
    EXPECT_TRUE(ask(value, 0, 0, 100, { [](KeypadDialog &f) {
                        // With 0 decimals, "=" shows 1.7 as "2", but the value handed back is the
                        // unrounded 1.7.
                        type(f, "1.7=");
                        EXPECT_EQ(shown(f), "2");
                        type(f, "\n");
                    } }));
    EXPECT_DOUBLE_EQ(value, 1.7);
}

TEST_F(Keypad, CancelEscapeAndCloseBoxLeaveTheValue)
{
    const std::vector<std::pair<const char *, Step>> ways = {
        { "Cancel button",
          [](KeypadDialog &f) {
              click(f, "ButtonCancel");
          } },
        { "Escape",
          [](KeypadDialog &f) {
              type(f, "\x1b");
          } },
        { "close box",
          [](KeypadDialog &f) {
              f.close();
          } },
    };
    for (const auto &[name, close] : ways) {
        double value = 12.5;
        // close is captured by reference; ways outlives every ask in this loop.
        const Step step = [&close](KeypadDialog &f) {
            // Typing 42 first gives each way a changed entry to discard.
            type(f, "42");
            close(f);
        };
        EXPECT_FALSE(ask(value, 1, 0, 100, { step })) << name;
        EXPECT_EQ(value, 12.5) << name;
    }
}

TEST_F(Keypad, TypedCharactersNeverReachTheFocusedControl)
{
    double value = 12.5;
    EXPECT_FALSE(ask(value, 1, 0, 100, { [](KeypadDialog &f) {
                         // OK has focus at the start, so a space would normally press it.
                         ASSERT_EQ(f.focusWidget(), control<QPushButton>(f, "ButtonOK"));
                         // The dialog must take the space itself: the dialog stays open and the
                         // entry stays unchanged.
                         type(f, " ");
                         EXPECT_TRUE(f.isVisible()) << "space pressed the focused OK button";
                         EXPECT_EQ(shown(f), "12.5");
                         type(f, "\x1b");
                     } }));
}

TEST_F(Keypad, OkOutOfRangeShowsTheDialogAgain)
{
    double value = 12.5;
    EXPECT_TRUE(ask(value, 1, 0, 100,
                    { [](KeypadDialog &f) {
                         // 150 is above 100, so OK is hidden.
                         type(f, "150");
                         EXPECT_FALSE(okOffered(f));
                         // askNumber rejects the out-of-range result and shows the dialog again,
                         // which runs the second step.
                         f.done(1); // an OK that arrives anyway
                     },
                      [](KeypadDialog &f) {
                          EXPECT_EQ(shown(f), "150") << "registers kept";
                          EXPECT_TRUE(overShown(f));
                          // Backspace leaves 15, which is in range, and Enter confirms it.
                          type(f, "\b\n");
                      } }));
    EXPECT_DOUBLE_EQ(value, 15);
}

TEST_F(Keypad, SecondAskReusesTheSharedDialog)
{
    double first = 12.5;
    EXPECT_FALSE(ask(first, 1, 0, 100, { [](KeypadDialog &f) {
                         type(f, "\x1b");
                     } }));
    // The dialog that askNumber used stays available after the call.
    KeypadDialog *const shared = keypadDialog();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->parent(), nullptr) << "the shared dialog has no owner";

    double second = 9600;
    // A second ask with other limits, decimals and prompt must reconfigure the same object.
    EXPECT_TRUE(ask(second, 0, 300, 115200, { [shared](KeypadDialog &f) {
                        EXPECT_EQ(&f, shared);
                        EXPECT_EQ(control<QLabel>(f, "LabelPrompt")->text(), "Baud");
                        // 0 decimals and ',' for thousands format 9600 as "9,600". The limits and
                        // the counter follow the same format.
                        EXPECT_EQ(shown(f), "9,600");
                        EXPECT_EQ(control<QRadioButton>(f, "ErrorOver")->text(), "115,200");
                        EXPECT_EQ(control<QRadioButton>(f, "ErrorUnder")->text(), "300");
                        EXPECT_EQ(control<ValuePanel>(f, "CounterOrig")->valueLabel()->text(),
                                  "9,600");
                        // The digits replace the highlighted 9600.
                        type(f, "19200\n");
                    } },
                    "Baud"));
    EXPECT_EQ(second, 19200);
    EXPECT_EQ(keypadDialog(), shared);
}

TEST_F(Keypad, RegisterErrorsAreReportedAndTheDialogStaysOpen)
{
    double value = 0;
    EXPECT_FALSE(ask(value, 0, -1e300, 1e300, { [](KeypadDialog &f) {
                         // This entry makes Backspace fail: an error box is raised and the
                         // register is left as it was.
                         type(f, "21474836480");
                         const QString before = shown(f);
                         type(f, "\b");
                         EXPECT_TRUE(f.isVisible());
                         EXPECT_EQ(shown(f), before) << "register kept its value";

                         // 1E200 x 1E200 has no result: nothing may be confirmed.
                         type(f,
                              "\x7f"
                              "1");
                         type(f, std::string(200, '0'));
                         // 1E200 x 1 is in range, so OK is offered.
                         type(f, "x1");
                         EXPECT_TRUE(okOffered(f));
                         // The second factor becomes 1E200, the product overflows, and OK is
                         // withdrawn.
                         type(f, std::string(200, '0'));
                         EXPECT_FALSE(okOffered(f));
                         type(f, "\n");
                         EXPECT_TRUE(f.isVisible());
                         type(f, "\x1b");
                     } }));
    EXPECT_EQ(value, 0);
    // The first recorded error comes from the Backspace, the last from the overflow.
    ASSERT_GE(m_boxes.errors.size(), 2u);
    EXPECT_EQ(m_boxes.errors.front(), "Invalid floating point operation.");
    EXPECT_EQ(m_boxes.errors.back(), "Floating point overflow.");
}

// 1E200 x 1E108 is about 1E308, within the limits; one more digit overflows. Neither "=", the
// next operator nor an OK may then take the 1E308 from the key before.
TEST_F(Keypad, AFailedCalculationLeavesNoStaleResult)
{
    double value = 0;
    const double largest = std::numeric_limits<double>::max();
    EXPECT_FALSE(ask(value, 0, -largest, largest,
                     { [](KeypadDialog &f) {
                          // 1E200 x 1E108 = 1E308, which is below the largest double, so it is
                          // within the limits.
                          type(f, "1" + std::string(200, '0') + "x1" + std::string(108, '0'));
                          EXPECT_TRUE(okOffered(f)) << "1E308 is in range";
                          // The extra zero makes the factor 1E109, and the product overflows.
                          type(f, "0");
                          const QString expression = shown(f);
                          EXPECT_FALSE(okOffered(f));
                          // Neither key changes the entry or brings OK back. "=" and "+" each
                          // raise the overflow again; Enter adds no box.
                          for (const char *key : { "=", "+", "\n" }) {
                              SCOPED_TRACE(key);
                              type(f, key);
                              EXPECT_EQ(shown(f), expression);
                              EXPECT_FALSE(okOffered(f));
                          }
                          // The forced OK is rejected, the dialog is shown again, and the second
                          // step escapes.
                          f.done(1); // an OK that arrives anyway
                      },
                       [](KeypadDialog &f) {
                           type(f, "\x1b");
                       } }));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(m_boxes.errors.size(), 3u) << "the overflow, then \"=\" and \"+\" failing again";
    for (const std::string &error : m_boxes.errors)
        EXPECT_EQ(error, "Floating point overflow.");
}

TEST_F(Keypad, ShownWithoutAskClosesItself)
{
    // Constructed directly, so no askNumber is running for this dialog.
    KeypadDialog form;
    form.show();
    EXPECT_TRUE(form.isVisible());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Events are processed in slices of 50 ms for up to five seconds, waiting for the dialog to
    // hide itself.
    while (form.isVisible() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(form.isVisible());
    // Without an ask running, the keypad has nothing to act on.
    form.typeDigit(5);
    form.applyOperator('+');
    form.restoreOriginal();
    // None of the calls changed the entry, which stays "0".
    EXPECT_EQ(form.findChild<QLineEdit *>("EditLuku")->text(), "0");
}

} // namespace
