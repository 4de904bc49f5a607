/*
 * Tests the numeric parameter control TkParam and the settings-backed check box TkCheckBox against
 * a scratch settings file. A scripted keypad stands in for the number question, and scripted
 * dialogs collect error boxes. The Counting subclasses count each SaveValue call while still doing
 * the real write, so a test can check both how many writes a step asked for and what reached the
 * file. Controls are created inside buildForm so they load from the file first, and counters are
 * reset afterwards.
 */
#include "params/KParam.h"

#include "numpad/numerot.h"
#include "platform/errors.h"
#include "settings_fixture.h"
#include "support/scripted_dialogs.h"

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
    // One recorded question: the prompt shown, the value offered to the user, and the decimals and
    // limits passed with it.
    struct Call
    {
        std::string question;
        double value;
        int decimals;
        double low;
        double high;
    };

    // Each call is logged before the answer is applied, so calls[i].value is the value offered,
    // not the answer; returning false with v untouched is how a cancel is scripted.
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
    // The handler captures this, so it is cleared when the keypad goes, keeping later questions
    // from reaching a destroyed object.
    ~ScriptedKeypad() { setAskNumberHandler({}); }

    std::optional<double> answer; // none: the user cancels
    std::vector<Call> calls;
};

// Counts the writes it is asked for.
class CountingParam : public TkParam
{
public:
    using TkParam::TkParam;
    // Counts the request, then still performs the base write, so stored() sees the real result.
    void SaveValue() override
    {
        ++saves;
        TkParam::SaveValue();
    }
    int saves = 0;
};

} // namespace

// The caption panel takes LabelWidth even on a 200 px wide control; an empty section means the
// owner's section is used, and OnClick holds a handler by default, which is what makes a click
// ask.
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
    // The value is set while the form loads, so saves is zeroed afterwards to count only the step
    // under test; the file then holds only the empty section, so stored("Baud") starts as
    // "<missing>".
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

// A click on the caption panel is enough to ask. With one decimal the answer 19200 is shown and
// stored as "19,200.0": thousands grouped with ',' and exactly the set number of decimals; the
// minimum 300 is what reaches the keypad as its low limit.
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

// Both passes reset the count and expect exactly one write, so turning AutoSave on never adds a
// second write to a confirmed ask.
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

// Traced: BeforeAsk sees 9600 and changes it to 1200, which the keypad is offered; the keypad
// answers 38400, AfterAsk sees that and turns it into 5, which becomes the value and is already
// stored when AfterSet runs ("set 5 stored 5"). AfterSet's 77 is dropped and its false is what
// AskValue returns.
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

// One way an edit can stop; asked is how many keypad questions must have happened before the stop.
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

// AutoSave is on, so a stop that still wrote would show in saves or in the file; every case must
// leave 9600 shown as "9,600" and never reach AfterSet.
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
        // The assignment both marks the run and yields true.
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

// A refusing BeforeAsk stops before the keypad is asked; a cancel and a refusing AfterAsk each
// come after one question. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Stops, ParamStopTest,
                         ::testing::Values(StopCase { "BeforeAskRefuses", false, true, true, 0 },
                                           StopCase { "UserCancels", true, false, true, 1 },
                                           StopCase { "AfterAskRefuses", true, true, false, 1 }),
                         [](const auto &p) { return std::string(p.param.name); });

// With no event handlers set, a confirmed answer alone makes AskValue give true.
TEST_F(ParamAskTest, WithoutEventsAConfirmedValueGivesTrue)
{
    keypad.answer = 57600;
    EXPECT_TRUE(param->AskValue());
    EXPECT_EQ(param->Value(), 57600);
}

// With section "-" the answer is still taken and shown, but nothing is written either under the
// owner's section or under a section named "-".
TEST_F(ParamAskTest, SectionDashShowsTheValueButNeverWritesIt)
{
    param->SetIniSection("-");
    keypad.answer = 600;
    EXPECT_TRUE(param->AskValue());
    EXPECT_EQ(param->valuePanel()->text(), "600");
    EXPECT_EQ(stored("Baud"), "<missing>");
    EXPECT_EQ(stored("-", "Baud"), "<missing>");
}

// The keypad cancels, so each ask only records its question. Clearing the prompt, then the tool
// tip, then the caption shows the order the question falls back through, ending at the object
// name.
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

// The file name points into a folder that does not exist, so every write fails. With AutoSave off
// or on, one click on the value panel gives exactly one error box, ending in a full stop, while
// the value and display keep the answer; AfterSet never runs after a failed write.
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

// Once a window sets its own OnClick, a click runs only that and the keypad is never asked.
TEST_F(ParamAskTest, AWindowsOwnOnClickReplacesTheAsk)
{
    int clicks = 0;
    param->SetOnClick([&](QObject *) { ++clicks; });
    QTest::mouseClick(param->valuePanel(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(keypad.calls.empty());
}

// A second parameter of the same name, built after the file gained "Baud=19,200", reads 19200 with
// the grouping parsed; AutoSave is off by default, so loading writes nothing.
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

// Check box --------------------------------------------------------------------------------

namespace {
// Counts check box writes the same way CountingParam does.
class CountingBox : public TkCheckBox
{
public:
    using TkCheckBox::TkCheckBox;
    void SaveValue() override
    {
        ++saves;
        TkCheckBox::SaveValue();
    }
    int saves = 0;
};
} // namespace

class CheckBoxTest : public SettingsFileTest
{
protected:
    // Called inside buildForm, the name, caption and start state are all set while the form is
    // still loading.
    CountingBox *addBox(const QString &name, const QString &text, bool checked = false)
    {
        auto *box = new CountingBox(&form);
        box->setObjectName(name);
        box->setText(text);
        box->setChecked(checked);
        return box;
    }
    // The caption's '&' makes Alt+D its accelerator; the box is sized to its text and the form
    // shown so mouse and key events reach it.
    CountingBox *buildBox(bool checked = false)
    {
        CountingBox *box = nullptr;
        buildForm([&] { box = addBox("CBSetDTR", "Set &DTR before", checked); });
        box->adjustSize();
        form.resize(300, 100);
        form.show();
        return box;
    }
};

// One stored value: the file content, the box's state before loading and the state expected after
// it.
struct LoadCase
{
    const char *name;
    const char *file;
    bool before;
    bool after;
};

class CheckBoxLoadTest : public CheckBoxTest, public ::testing::WithParamInterface<LoadCase>
{
};

// Besides the state, the file must still be byte for byte what was written, so loading never
// writes back.
TEST_P(CheckBoxLoadTest, AnyStoredNumberAboveZeroChecksTheBox)
{
    writeFile(GetParam().file);
    TkCheckBox *box = buildBox(GetParam().before);
    EXPECT_EQ(box->isChecked(), GetParam().after);
    std::ifstream file("porvik.ini");
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content, GetParam().file) << "loading writes nothing back";
}

// Any number above zero checks the box, 0.5 included; zero and negatives clear it; a missing key
// or a non-number leaves the start state; a key found only under "[-]" is outside the box's own
// section, so it is not read.
INSTANTIATE_TEST_SUITE_P(
    Stored, CheckBoxLoadTest,
    ::testing::Values(LoadCase { "One", "[Com485-Params]\nCBSetDTR=1\n", false, true },
                      LoadCase { "Half", "[Com485-Params]\nCBSetDTR=0.5\n", false, true },
                      LoadCase { "Zero", "[Com485-Params]\nCBSetDTR=0\n", true, false },
                      LoadCase { "MinusOne", "[Com485-Params]\nCBSetDTR=-1\n", true, false },
                      LoadCase { "MissingKeepsChecked", "[Com485-Params]\n", true, true },
                      LoadCase { "MissingKeepsUnchecked", "[Com485-Params]\n", false, false },
                      LoadCase { "NoNumberKeepsChecked", "[Com485-Params]\nCBSetDTR=x\n", true,
                                 true },
                      LoadCase { "SectionDashIsNotRead", "[-]\nCBSetDTR=1\n", false, false }),
    [](const auto &p) { return std::string(p.param.name); });

// With section "-" the stored 1 is not loaded and the click writes nowhere: the "1" still under
// the owner's section is the content writeFile put there, and nothing appears under "-".
TEST_F(CheckBoxTest, SectionDashNeitherReadsNorWrites)
{
    writeFile("[Com485-Params]\nCBSetDTR=1\n");
    TkCheckBox *box = nullptr;
    buildForm([&] {
        box = addBox("CBSetDTR", "Set DTR");
        box->setIniSection("-");
    });
    form.show();
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(stored("CBSetDTR"), "1");
    EXPECT_EQ(stored("-", "CBSetDTR"), "<missing>");
}

// The first handler logs the new state and the second appends what the file held at that moment;
// "1:<missing>" and "0:1" show that each toggle is written only after all its clicked handlers
// have run.
TEST_F(CheckBoxTest, AMouseToggleWritesTheNewStateAfterTheClickHandlersRan)
{
    CountingBox *box = buildBox();
    std::vector<std::string> seen;
    QObject::connect(box, &QAbstractButton::clicked,
                     [&](bool checked) { seen.push_back(checked ? "1:" : "0:"); });
    QObject::connect(box, &QAbstractButton::clicked, [&] { seen.back() += stored("CBSetDTR"); });

    const QPoint indicator(5, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(stored("CBSetDTR"), "1");
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(stored("CBSetDTR"), "0");

    const std::vector<std::string> expected = { "1:<missing>", "0:1" };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(box->saves, 2);
}

// Space toggles the focused box and writes at once. Alt+D is sent to the active form; the loop
// waits up to about a second, 100 rounds of 10 ms, for the box to uncheck.
TEST_F(CheckBoxTest, SpaceBarAndAcceleratorToggleAndWrite)
{
    TkCheckBox *box = buildBox();
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(stored("CBSetDTR"), "1");

    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    // The accelerator clicks after a short animation.
    for (int i = 0; i < 100 && box->isChecked(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(stored("CBSetDTR"), "0");
}

// Setting the state from code emits toggled each time but asks for no write. Only the user's space
// toggle writes "0"; the later setChecked(true) leaves the file alone until SaveValue is called
// directly.
TEST_F(CheckBoxTest, TheProgramsSettingWritesNothingUntilTheNextUserToggle)
{
    CountingBox *box = buildBox();
    int toggles = 0;
    QObject::connect(box, &QAbstractButton::toggled, [&] { ++toggles; });
    box->setChecked(true);
    box->setChecked(false);
    box->setCheckState(Qt::Checked);
    EXPECT_EQ(toggles, 3);
    EXPECT_EQ(box->saves, 0);
    EXPECT_EQ(stored("CBSetDTR"), "<missing>");

    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(stored("CBSetDTR"), "0");
    box->setChecked(true);
    EXPECT_EQ(stored("CBSetDTR"), "0");

    box->SaveValue();
    EXPECT_EQ(stored("CBSetDTR"), "1");
}

// The write fails into a missing folder: one error box is shown and the toggle is not undone.
TEST_F(CheckBoxTest, AFailedWriteIsReportedAndTheBoxKeepsItsNewState)
{
    test::ScriptedDialogs boxes;
    TkCheckBox *box = buildBox();
    box->SetIniName("missing-dir/x.ini");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Unable to write to missing-dir/x.ini.");
}

// An Error thrown by a clicked handler is shown with a full stop added and the box stays toggled,
// yet no save follows; once that handler is disconnected the next toggle saves normally.
TEST_F(CheckBoxTest, AClickHandlerThatRaisesLeavesNoSaveBehind)
{
    test::ScriptedDialogs boxes;
    CountingBox *box = buildBox();
    const auto failing
        = QObject::connect(box, &QAbstractButton::clicked, [] { throw Error("handler failed"); });
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(boxes.errors, std::vector<std::string> { "handler failed." });
    EXPECT_EQ(box->saves, 0);

    QObject::disconnect(failing);
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->saves, 1);
    EXPECT_EQ(stored("CBSetDTR"), "0");
}

// The key is the whole object name, prefix and all; the section is the owner's until SetIniSection
// names another.
TEST_F(CheckBoxTest, KeyIsTheWholeNameInTheOwnersSection)
{
    TkCheckBox *box = nullptr;
    buildForm([&] { box = addBox("ParamCBWait", "Wait"); });
    EXPECT_EQ(box->GetKeyName(), "ParamCBWait");
    EXPECT_EQ(box->GetSectionName(), "Com485-Params");
    box->SetIniSection("Muut");
    EXPECT_EQ(box->GetSectionName(), "Muut");
}

// The cases show when the caption tracks SetName: a name beginning "kCheckBox" gives the rest of
// it as caption, a caption equal to the old name without "CB" takes the new name's rest, renaming
// to "Other" leaves "SetRTS" alone, and a caption equal to the whole old name becomes the new
// name.
TEST(TkCheckBox, CaptionFollowsTheNewName)
{
    TkCheckBox fresh;
    fresh.SetName("kCheckBox1");
    EXPECT_EQ(fresh.text(), "1") << "a dropped box takes its name, then loses the class tail";

    TkCheckBox named;
    named.SetName("CBSetDTR");
    named.setText("SetDTR");
    named.SetName("CBSetRTS");
    EXPECT_EQ(named.text(), "SetRTS");
    named.SetName("Other");
    EXPECT_EQ(named.text(), "SetRTS");

    TkCheckBox same;
    same.SetName("Speed");
    same.setText("Speed");
    same.SetName("Rate");
    EXPECT_EQ(same.text(), "Rate") << "a caption equal to the old name follows it";

    QWidget form;
    TkCheckBox *loading = nullptr;
    {
        // Under a loader, setObjectName alone, as uic names a control, already sets the caption
        // from the name.
        FormLoader loader(&form);
        loading = new TkCheckBox(&form);
        loading->setObjectName("kCheckBoxWait");
        EXPECT_EQ(loading->text(), "Wait");
        loader.finish();
    }
}
