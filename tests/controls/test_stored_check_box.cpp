/*
 * These tests cover the stored check box, whose state is read from the settings file when its form
 * is built and written back only after a user toggle, once the click handlers have run. Changes
 * made by the program save nothing until the next user toggle or an explicit saveValue. The
 * section "-" turns off both reading and writing. Failed writes and handlers that throw are
 * reported through error boxes, which a script stands in for. A rename carries the text along the
 * way the caption tests describe.
 */
#include "controls/stored_check_box.h"

#include "platform/errors.h"
#include "support/scripted_dialogs.h"
#include "support/settings_fixture.h"

#include <QTest>

using namespace porvik;
using porvik::test::SettingsFileTest;
using porvik::test::stored;

namespace {
// Counts each save, then calls the base so the write still happens.
class CountingBox : public StoredCheckBox
{
public:
    using StoredCheckBox::StoredCheckBox;
    void saveValue() override
    {
        ++saves;
        StoredCheckBox::saveValue();
    }
    int saves = 0;
};
} // namespace

class CheckBoxTest : public SettingsFileTest
{
protected:
    // The state is set before the form finishes loading, so a missing or unreadable stored value
    // leaves this state in place.
    CountingBox *addBox(const QString &name, const QString &text, bool checked = false)
    {
        auto *box = new CountingBox(&form);
        box->setObjectName(name);
        box->setText(text);
        box->setChecked(checked);
        return box;
    }
    // The box is named "CBSetDTR", so it is stored under that key. The "&" in its text makes Alt+D
    // its accelerator.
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

// The file content, the state set before loading, and the state expected after loading.
struct LoadCase
{
    // A failing case prints as its name, not as its bytes.
    friend void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    const char *file;
    bool before;
    bool after;
};

class CheckBoxLoadTest : public CheckBoxTest, public ::testing::WithParamInterface<LoadCase>
{
};

// Any number above zero checks the box: 1 and 0.5 check it, while 0 and -1 clear it. A missing key
// or a value that is not a number keeps the state set before loading. Reading the file back shows
// that loading wrote nothing.
TEST_P(CheckBoxLoadTest, AnyStoredNumberAboveZeroChecksTheBox)
{
    writeFile(GetParam().file);
    StoredCheckBox *box = buildBox(GetParam().before);
    EXPECT_EQ(box->isChecked(), GetParam().after);
    std::ifstream file("porvik.ini");
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content, GetParam().file) << "loading writes nothing back";
}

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

// The section "-" means the stored 1 is not read, so the box starts unchecked. A click toggles it
// but writes nothing: the "1" still stored is the file's original, and nothing appears under "-".
TEST_F(CheckBoxTest, SectionDashNeitherReadsNorWrites)
{
    writeFile("[Com485-Params]\nCBSetDTR=1\n");
    StoredCheckBox *box = nullptr;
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

// Two handlers are connected to clicked. The second reads the stored value, and "1:<missing>" then
// "0:1" show that each save comes only after every click handler has run.
TEST_F(CheckBoxTest, AMouseToggleWritesTheNewStateAfterTheClickHandlersRan)
{
    CountingBox *box = buildBox();
    std::vector<std::string> seen;
    QObject::connect(box, &QAbstractButton::clicked,
                     [&](bool checked) { seen.push_back(checked ? "1:" : "0:"); });
    QObject::connect(box, &QAbstractButton::clicked, [&] { seen.back() += stored("CBSetDTR"); });

    // x = 5 at half the height lands on the check indicator.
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

// Both the space bar and the Alt+D accelerator count as user toggles, so each one writes.
TEST_F(CheckBoxTest, SpaceBarAndAcceleratorToggleAndWrite)
{
    StoredCheckBox *box = buildBox();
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

// setChecked and setCheckState fire toggled three times but save nothing. The space bar then
// clears the box and writes "0". The next setChecked(true) writes nothing, and only the explicit
// saveValue stores the current "1".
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

    box->saveValue();
    EXPECT_EQ(stored("CBSetDTR"), "1");
}

// A write into a directory that does not exist shows one error box naming the file, and the box
// keeps its new checked state.
TEST_F(CheckBoxTest, AFailedWriteIsReportedAndTheBoxKeepsItsNewState)
{
    test::ScriptedDialogs boxes;
    StoredCheckBox *box = buildBox();
    box->setIniName("missing-dir/x.ini");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Unable to write to missing-dir/x.ini.");
}

// A click handler throws Error. The box stays toggled, the message is shown with a period added,
// and no save follows. Once the handler is disconnected, the next toggle saves as usual.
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

// The key is the whole object name "ParamCBWait", prefix included. The section defaults to the
// owner's "Com485-Params" until setIniSection overrides it.
TEST_F(CheckBoxTest, KeyIsTheWholeNameInTheOwnersSection)
{
    StoredCheckBox *box = nullptr;
    buildForm([&] { box = addBox("ParamCBWait", "Wait"); });
    EXPECT_EQ(box->keyName(), "ParamCBWait");
    EXPECT_EQ(box->sectionName(), "Com485-Params");
    box->setIniSection("Muut");
    EXPECT_EQ(box->sectionName(), "Muut");
}

TEST(StoredCheckBox, CaptionFollowsTheNewName)
{
    // "kCheckBox1" loses its class tail and leaves "1".
    StoredCheckBox fresh;
    fresh.setName("kCheckBox1");
    EXPECT_EQ(fresh.text(), "1") << "a dropped box takes its name, then loses the class tail";

    // The text "SetDTR" is the old name "CBSetDTR" without "CB", so renaming to "CBSetRTS" gives
    // "SetRTS". "Other" has no "CB" before it, so the text stays.
    StoredCheckBox named;
    named.setName("CBSetDTR");
    named.setText("SetDTR");
    named.setName("CBSetRTS");
    EXPECT_EQ(named.text(), "SetRTS");
    named.setName("Other");
    EXPECT_EQ(named.text(), "SetRTS");

    // Text equal to the whole old name follows the rename, from "Speed" to "Rate".
    StoredCheckBox same;
    same.setName("Speed");
    same.setText("Speed");
    same.setName("Rate");
    EXPECT_EQ(same.text(), "Rate") << "a caption equal to the old name follows it";

    QWidget form;
    StoredCheckBox *loading = nullptr;
    {
        FormLoader loader(&form);
        loading = new StoredCheckBox(&form);
        loading->setObjectName("kCheckBoxWait");
        EXPECT_EQ(loading->text(), "Wait");
        loader.finish();
    }
}
