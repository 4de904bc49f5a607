/*
 * These tests cover the parameter control: its defaults, and the ask made on a click or by
 * askValue through a keypad handler that a script stands in for. They check the order and power of
 * the beforeAsk, afterAsk and afterSet hooks, and when the answer is written to the settings file.
 * Each ParamAskTest builds a form holding one CountingParam named "ParamBaud", captioned "Baud",
 * with the value 9600 and an upper limit of 115200. The settings file starts with only the section
 * header, so the stored value reads "<missing>" until something is written.
 */
#include "controls/param_control.h"

#include "numpad/keypad_answer_seam.h"
#include "platform/errors.h"
#include "support/scripted_dialogs.h"
#include "support/settings_fixture.h"

#include <QTest>
#include <fstream>
#include <functional>
#include <optional>

using namespace porvik;
using porvik::test::SettingsFileTest;
using porvik::test::stored;

namespace {

// Stands in for the keypad: records each question and answers from the script.
struct ScriptedKeypad
{
    // One recorded question: the prompt the keypad showed, and the value, decimals and limits it
    // was given.
    struct Call
    {
        std::string question;
        double value;
        int decimals;
        double low;
        double high;
    };

    ScriptedKeypad()
    {
        // Every question is recorded before it is answered, so a cancelled question still counts
        // as asked. With no answer scripted, the handler returns false.
        setAskNumberHandler([this](const std::string &q, double &v, int d, double lo, double hi) {
            calls.push_back({ q, v, d, lo, hi });
            if (!answer)
                return false;
            v = *answer;
            return true;
        });
    }
    // Unhooks the handler, whose lambda captures this, so no later ask can reach a destroyed
    // keypad.
    ~ScriptedKeypad() { setAskNumberHandler({}); }

    std::optional<double> answer; // none: the user cancels
    std::vector<Call> calls;
};

// Counts the writes it is asked for.
class CountingParam : public ParamControl
{
public:
    using ParamControl::ParamControl;
    // Counts each save, then calls the base so the write still happens.
    void saveValue() override
    {
        ++saves;
        ParamControl::saveValue();
    }
    int saves = 0;
};

} // namespace

TEST(ParamControl, StartsAtZeroWithItsLimitsANarrowBevelAndAWideCaption)
{
    ParamControl p;
    // At width 200 the caption label stays 30 wide, the labelWidth.
    p.resize(200, 30);
    EXPECT_EQ(p.value(), 0);
    EXPECT_EQ(p.valueLabel()->text(), "0");
    EXPECT_EQ(p.minValue(), 0);
    EXPECT_EQ(p.maxValue(), 100000);
    EXPECT_EQ(p.bevelWidth(), 1);
    EXPECT_EQ(p.labelWidth(), 30);
    EXPECT_EQ(p.captionLabel()->width(), 30);
    EXPECT_EQ(p.iniSection(), "") << "a parameter uses its owner's section";
    EXPECT_TRUE(p.prompt().isEmpty());
    EXPECT_FALSE(p.autoSave());
    EXPECT_TRUE(p.onClick());
}

// Asking ---------------------------------------------------------------------------------------

class ParamAskTest : public SettingsFileTest
{
protected:
    ParamAskTest()
    {
        // The control is created inside buildForm, so it loads its value the way a designed form
        // would.
        buildForm([&] {
            param = new CountingParam(&form);
            param->setObjectName("ParamBaud");
            param->setCaption("Baud");
            param->setMaxValue(115200);
            param->setValue(9600);
        });
        // Resetting the counter here means each test counts only the saves its own steps cause,
        // not any made while the form was built.
        param->saves = 0;
        writeFile("[Com485-Params]\n");
        form.resize(300, 100);
        param->setGeometry(0, 0, 200, 30);
        form.show();
    }

    ScriptedKeypad keypad;
    test::ScriptedDialogs boxes;
    CountingParam *param = nullptr;
    std::vector<std::string> events;
};

TEST_F(ParamAskTest, AClickAsksWithTheValueDecimalsAndLimitsAndWritesTheAnswerOnce)
{
    param->setDecimals(1);
    param->setMinValue(300);
    keypad.answer = 19200;
    // A click on the caption label asks just as askValue does.
    QTest::mouseClick(param->captionLabel(), Qt::LeftButton);

    ASSERT_EQ(keypad.calls.size(), 1u);
    EXPECT_EQ(keypad.calls[0].question, "Baud");
    EXPECT_EQ(keypad.calls[0].value, 9600);
    EXPECT_EQ(keypad.calls[0].decimals, 1);
    EXPECT_EQ(keypad.calls[0].low, 300);
    EXPECT_EQ(keypad.calls[0].high, 115200);
    EXPECT_EQ(param->value(), 19200);
    // With one decimal, the label shows a thousands separator and a fraction ("19,200.0"), while
    // the stored text has no separator ("19200.0").
    EXPECT_EQ(param->valueLabel()->text(), "19,200.0");
    EXPECT_EQ(stored("Baud"), "19200.0");
    EXPECT_EQ(param->saves, 1);
    EXPECT_TRUE(boxes.errors.empty());
}

// With autoSave both off and on, a confirmed answer is saved exactly once, never twice.
TEST_F(ParamAskTest, AConfirmedValueIsWrittenOnceWhateverAutoSaveSays)
{
    for (const bool autoSave : { false, true }) {
        param->setAutoSave(autoSave);
        param->saves = 0;
        keypad.answer = autoSave ? 2400 : 4800;
        EXPECT_TRUE(param->askValue());
        EXPECT_EQ(param->saves, 1) << "AutoSave " << autoSave;
        // Decimals are left at their default here, so the stored text has no fraction.
        EXPECT_EQ(stored("Baud"), autoSave ? "2400" : "4800");
    }
}

// The value starts at 9600. beforeAsk sees 9600 and changes it to 1200, which is the value the
// keypad is shown. The keypad answers 38400. afterAsk sees 38400 and changes it to 5, and 5
// becomes the value and is written. afterSet runs after that write, so it sees "stored 5". Its
// change to 77 is ignored, but its false becomes askValue's result.
TEST_F(ParamAskTest, EventsRunInOrderAndMayChangeTheValue)
{
    param->beforeAsk = [&](QObject *sender, double &val) {
        EXPECT_EQ(sender, param);
        events.push_back("before " + std::to_string(int(val)));
        val = 1200;
        return true;
    };
    param->afterAsk = [&](QObject *, double &val) {
        events.push_back("after " + std::to_string(int(val)));
        val = 5;
        return true;
    };
    param->afterSet = [&](QObject *sender, double &val) {
        EXPECT_EQ(sender, param);
        events.push_back("set " + std::to_string(int(val)) + " stored " + stored("Baud"));
        val = 77;
        return false;
    };
    keypad.answer = 38400;

    EXPECT_FALSE(param->askValue()) << "AfterSet's answer is the result";
    ASSERT_EQ(keypad.calls.size(), 1u);
    EXPECT_EQ(keypad.calls[0].value, 1200);
    const std::vector<std::string> expected = { "before 9600", "after 38400", "set 5 stored 5" };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(param->value(), 5) << "AfterSet's change has no effect";
    EXPECT_EQ(param->valueLabel()->text(), "5");
}

// One way an edit can be stopped. asked is the number of keypad questions the stop still allows.
struct StopCase
{
    // A failing case prints as its name, not as its bytes.
    friend void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    bool beforeAgrees;
    bool confirmed;
    bool afterAgrees;
    std::size_t asked;
};

class ParamStopTest : public ParamAskTest, public ::testing::WithParamInterface<StopCase>
{
};

// If beforeAsk refuses, the keypad is never asked (0 questions). A cancel or a refusal from
// afterAsk comes after the one question. In every case the value stays 9600, nothing is saved even
// with autoSave on, and afterSet never runs.
TEST_P(ParamStopTest, AStoppedEditChangesAndWritesNothing)
{
    const StopCase &sc = GetParam();
    bool afterSetRan = false;
    param->beforeAsk = [&](QObject *, double &) {
        return sc.beforeAgrees;
    };
    param->afterAsk = [&](QObject *, double &) {
        return sc.afterAgrees;
    };
    param->afterSet = [&](QObject *, double &) {
        return afterSetRan = true;
    };
    param->setAutoSave(true);
    if (sc.confirmed)
        keypad.answer = 300;

    EXPECT_FALSE(param->askValue());
    EXPECT_EQ(keypad.calls.size(), sc.asked);
    EXPECT_EQ(param->value(), 9600);
    EXPECT_EQ(param->valueLabel()->text(), "9,600");
    EXPECT_EQ(param->saves, 0);
    EXPECT_EQ(stored("Baud"), "<missing>");
    EXPECT_FALSE(afterSetRan);
}

INSTANTIATE_TEST_SUITE_P(Stops, ParamStopTest,
                         ::testing::Values(StopCase { "BeforeAskRefuses", false, true, true, 0 },
                                           StopCase { "UserCancels", true, false, true, 1 },
                                           StopCase { "AfterAskRefuses", true, true, false, 1 }),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(ParamAskTest, WithoutEventsAConfirmedValueGivesTrue)
{
    keypad.answer = 57600;
    EXPECT_TRUE(param->askValue());
    EXPECT_EQ(param->value(), 57600);
}

// The section "-" shows the new value but writes no key, neither in the parameters section nor in
// a section named "-".
TEST_F(ParamAskTest, SectionDashShowsTheValueButNeverWritesIt)
{
    param->setIniSection("-");
    keypad.answer = 600;
    EXPECT_TRUE(param->askValue());
    EXPECT_EQ(param->valueLabel()->text(), "600");
    EXPECT_EQ(stored("Baud"), "<missing>");
    EXPECT_EQ(stored("-", "Baud"), "<missing>");
}

// No answer is scripted, so each ask is cancelled and only its prompt matters. The prompt comes
// from the first of these that is not empty: the prompt, then the tooltip, then the caption, then
// the object name.
TEST_F(ParamAskTest, PromptFallsBackToHintThenCaptionThenName)
{
    keypad.answer.reset();
    param->setPrompt("Pellin pituus mm");
    param->setToolTip("Nopeus");
    param->askValue();
    param->setPrompt("");
    param->askValue();
    param->setToolTip("");
    param->askValue();
    param->setCaption("");
    param->askValue();
    ASSERT_EQ(keypad.calls.size(), 4u);
    EXPECT_EQ(keypad.calls[0].question, "Pellin pituus mm");
    EXPECT_EQ(keypad.calls[1].question, "Nopeus");
    EXPECT_EQ(keypad.calls[2].question, "Baud");
    EXPECT_EQ(keypad.calls[3].question, "ParamBaud");
}

TEST_F(ParamAskTest, AFailedWriteIsReportedAndTheValueStaysSetAndShown)
{
    // The settings file points into a directory that does not exist, so every write fails.
    param->setIniName("missing-dir/p.ini");
    bool afterSetRan = false;
    param->afterSet = [&](QObject *, double &) {
        return afterSetRan = true;
    };
    for (const bool autoSave : { false, true }) {
        param->setAutoSave(autoSave);
        keypad.answer = autoSave ? 1200 : 2400;
        boxes.errors.clear();
        // Whether autoSave is off or on, each click gives exactly one error box naming the file.
        // The answer is still kept and shown, and afterSet does not run after the failed write.
        QTest::mouseClick(param->valueLabel(), Qt::LeftButton);
        ASSERT_EQ(boxes.errors.size(), 1u) << "AutoSave " << autoSave;
        EXPECT_EQ(boxes.errors[0], "Unable to write to missing-dir/p.ini.");
        EXPECT_EQ(param->value(), *keypad.answer);
        EXPECT_EQ(param->valueLabel()->text(), autoSave ? "1,200" : "2,400");
    }
    EXPECT_FALSE(afterSetRan);
    // Two clicks gave exactly two questions, so the failure caused no second ask.
    EXPECT_EQ(keypad.calls.size(), 2u);
}

// A handler set with setOnClick runs instead of the keypad, and no question is asked.
TEST_F(ParamAskTest, AWindowsOwnOnClickReplacesTheAsk)
{
    int clicks = 0;
    param->setOnClick([&](QObject *) { ++clicks; });
    QTest::mouseClick(param->valueLabel(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(keypad.calls.empty());
}

TEST_F(ParamAskTest, LoadingReadsTheStoredValueWithoutWritingWhenAutoSaveIsOff)
{
    // The stored text "19,200" includes a thousands separator and still loads as 19200.
    writeFile("[Com485-Params]\nBaud=19,200\n");
    CountingParam *again = nullptr;
    buildForm([&] {
        again = new CountingParam(&form);
        again->setObjectName("ParamBaud");
    });
    // Loading with autoSave off reads the value and makes no save.
    EXPECT_EQ(again->value(), 19200);
    EXPECT_EQ(again->saves, 0);
}
