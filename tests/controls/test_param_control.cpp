#include "controls/param_control.h"

#include "numpad/numerot.h"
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
        setAskNumberHandler([this](const std::string &q, double &v, int d, double lo, double hi) {
            calls.push_back({ q, v, d, lo, hi });
            if (!answer)
                return false;
            v = *answer;
            return true;
        });
    }
    ~ScriptedKeypad() { setAskNumberHandler({}); }

    std::optional<double> answer; // none: the user cancels
    std::vector<Call> calls;
};

// Counts the writes it is asked for.
class CountingParam : public TkParam
{
public:
    using TkParam::TkParam;
    void SaveValue() override
    {
        ++saves;
        TkParam::SaveValue();
    }
    int saves = 0;
};

} // namespace

TEST(TkParam, StartsAtZeroWithItsLimitsANarrowBevelAndAWideCaption)
{
    TkParam p;
    p.resize(200, 30);
    EXPECT_EQ(p.Value(), 0);
    EXPECT_EQ(p.valuePanel()->text(), "0");
    EXPECT_EQ(p.MinValue(), 0);
    EXPECT_EQ(p.MaxValue(), 100000);
    EXPECT_EQ(p.BevelWidth(), 1);
    EXPECT_EQ(p.LabelWidth(), 30);
    EXPECT_EQ(p.captionPanel()->width(), 30);
    EXPECT_EQ(p.IniSection(), "") << "a parameter uses its owner's section";
    EXPECT_TRUE(p.Prompt().isEmpty());
    EXPECT_FALSE(p.AutoSave());
    EXPECT_TRUE(p.OnClick());
}

// Asking ---------------------------------------------------------------------------------------

class ParamAskTest : public SettingsFileTest
{
protected:
    ParamAskTest()
    {
        buildForm([&] {
            param = new CountingParam(&form);
            param->setObjectName("ParamBaud");
            param->setCaption("Baud");
            param->setMaxValue(115200);
            param->setValue(9600);
        });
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
    param->SetDesim(1);
    param->SetMinValue(300);
    keypad.answer = 19200;
    QTest::mouseClick(param->captionPanel(), Qt::LeftButton);

    ASSERT_EQ(keypad.calls.size(), 1u);
    EXPECT_EQ(keypad.calls[0].question, "Baud");
    EXPECT_EQ(keypad.calls[0].value, 9600);
    EXPECT_EQ(keypad.calls[0].decimals, 1);
    EXPECT_EQ(keypad.calls[0].low, 300);
    EXPECT_EQ(keypad.calls[0].high, 115200);
    EXPECT_EQ(param->Value(), 19200);
    EXPECT_EQ(param->valuePanel()->text(), "19,200.0");
    EXPECT_EQ(stored("Baud"), "19,200.0");
    EXPECT_EQ(param->saves, 1);
    EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(ParamAskTest, AConfirmedValueIsWrittenOnceWhateverAutoSaveSays)
{
    for (const bool autoSave : { false, true }) {
        param->SetAutoSave(autoSave);
        param->saves = 0;
        keypad.answer = autoSave ? 2400 : 4800;
        EXPECT_TRUE(param->AskValue());
        EXPECT_EQ(param->saves, 1) << "AutoSave " << autoSave;
        EXPECT_EQ(stored("Baud"), autoSave ? "2,400" : "4,800");
    }
}

TEST_F(ParamAskTest, EventsRunInOrderAndMayChangeTheValue)
{
    param->BeforeAsk = [&](QObject *sender, double &val) {
        EXPECT_EQ(sender, param);
        events.push_back("before " + std::to_string(int(val)));
        val = 1200;
        return true;
    };
    param->AfterAsk = [&](QObject *, double &val) {
        events.push_back("after " + std::to_string(int(val)));
        val = 5;
        return true;
    };
    param->AfterSet = [&](QObject *sender, double &val) {
        EXPECT_EQ(sender, param);
        events.push_back("set " + std::to_string(int(val)) + " stored " + stored("Baud"));
        val = 77;
        return false;
    };
    keypad.answer = 38400;

    EXPECT_FALSE(param->AskValue()) << "AfterSet's answer is the result";
    ASSERT_EQ(keypad.calls.size(), 1u);
    EXPECT_EQ(keypad.calls[0].value, 1200);
    const std::vector<std::string> expected = { "before 9600", "after 38400", "set 5 stored 5" };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(param->Value(), 5) << "AfterSet's change has no effect";
    EXPECT_EQ(param->valuePanel()->text(), "5");
}

struct StopCase
{
    const char *name;
    bool beforeAgrees;
    bool confirmed;
    bool afterAgrees;
    std::size_t asked;
};

class ParamStopTest : public ParamAskTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(ParamStopTest, AStoppedEditChangesAndWritesNothing)
{
    const StopCase &sc = GetParam();
    bool afterSetRan = false;
    param->BeforeAsk = [&](QObject *, double &) {
        return sc.beforeAgrees;
    };
    param->AfterAsk = [&](QObject *, double &) {
        return sc.afterAgrees;
    };
    param->AfterSet = [&](QObject *, double &) {
        return afterSetRan = true;
    };
    param->SetAutoSave(true);
    if (sc.confirmed)
        keypad.answer = 300;

    EXPECT_FALSE(param->AskValue());
    EXPECT_EQ(keypad.calls.size(), sc.asked);
    EXPECT_EQ(param->Value(), 9600);
    EXPECT_EQ(param->valuePanel()->text(), "9,600");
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
    EXPECT_TRUE(param->AskValue());
    EXPECT_EQ(param->Value(), 57600);
}

TEST_F(ParamAskTest, SectionDashShowsTheValueButNeverWritesIt)
{
    param->SetIniSection("-");
    keypad.answer = 600;
    EXPECT_TRUE(param->AskValue());
    EXPECT_EQ(param->valuePanel()->text(), "600");
    EXPECT_EQ(stored("Baud"), "<missing>");
    EXPECT_EQ(stored("-", "Baud"), "<missing>");
}

TEST_F(ParamAskTest, PromptFallsBackToHintThenCaptionThenName)
{
    keypad.answer.reset();
    param->SetPrompt("Pellin pituus mm");
    param->setToolTip("Nopeus");
    param->AskValue();
    param->SetPrompt("");
    param->AskValue();
    param->setToolTip("");
    param->AskValue();
    param->SetCaption("");
    param->AskValue();
    ASSERT_EQ(keypad.calls.size(), 4u);
    EXPECT_EQ(keypad.calls[0].question, "Pellin pituus mm");
    EXPECT_EQ(keypad.calls[1].question, "Nopeus");
    EXPECT_EQ(keypad.calls[2].question, "Baud");
    EXPECT_EQ(keypad.calls[3].question, "ParamBaud");
}

TEST_F(ParamAskTest, AFailedWriteIsReportedAndTheValueStaysSetAndShown)
{
    param->SetIniName("missing-dir/p.ini");
    bool afterSetRan = false;
    param->AfterSet = [&](QObject *, double &) {
        return afterSetRan = true;
    };
    for (const bool autoSave : { false, true }) {
        param->SetAutoSave(autoSave);
        keypad.answer = autoSave ? 1200 : 2400;
        boxes.errors.clear();
        QTest::mouseClick(param->valuePanel(), Qt::LeftButton);
        ASSERT_EQ(boxes.errors.size(), 1u) << "AutoSave " << autoSave;
        EXPECT_EQ(boxes.errors[0], "Unable to write to missing-dir/p.ini.");
        EXPECT_EQ(param->Value(), *keypad.answer);
        EXPECT_EQ(param->valuePanel()->text(), autoSave ? "1,200" : "2,400");
    }
    EXPECT_FALSE(afterSetRan);
    EXPECT_EQ(keypad.calls.size(), 2u);
}

TEST_F(ParamAskTest, AWindowsOwnOnClickReplacesTheAsk)
{
    int clicks = 0;
    param->SetOnClick([&](QObject *) { ++clicks; });
    QTest::mouseClick(param->valuePanel(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(keypad.calls.empty());
}

TEST_F(ParamAskTest, LoadingReadsTheStoredValueWithoutWritingWhenAutoSaveIsOff)
{
    writeFile("[Com485-Params]\nBaud=19,200\n");
    CountingParam *again = nullptr;
    buildForm([&] {
        again = new CountingParam(&form);
        again->setObjectName("ParamBaud");
    });
    EXPECT_EQ(again->Value(), 19200);
    EXPECT_EQ(again->saves, 0);
}
