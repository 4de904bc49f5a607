/*
 * Tests the ValuePanel control, which pairs a caption label with a value label that shows a number
 * using the panel's decimals and the locale's separators. Plain tests cover defaults, formatting
 * and parsing, integer truncation, bevel limits, caption docking, cursor and click forwarding, and
 * how key and section names are derived. The settings tests build a form through the
 * SettingsFileTest fixture, whose buildForm runs a load phase: during it nothing is written, and
 * when it ends the panel reads its stored value and, with AutoSave on, writes it back. Failed
 * writes surface as SettingsWriteError, and setAsString falls back to 0 when setting a value
 * fails.
 */
#include "values/value_panel.h"

#include "platform/errors.h"
#include "platform/locale.h"
#include "support/settings_fixture.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <vector>

using namespace porvik;
using porvik::test::SettingsFileTest;
using porvik::test::stored;

TEST(ValuePanel, StartsAsAnEmptyLightYellowRightJustifiedPanelThatNeitherLoadsNorSaves)
{
    ValuePanel c;
    EXPECT_EQ(c.value(), 0);
    EXPECT_EQ(c.decimals(), 0);
    EXPECT_FALSE(c.autoSave());
    EXPECT_EQ(c.iniSection(), "-");
    EXPECT_EQ(c.valueLabel()->text(), "");
    EXPECT_EQ(c.color(), QColor(255, 255, 128));
    EXPECT_EQ(c.valueLabel()->palette().color(QPalette::Window), QColor(255, 255, 128));
    EXPECT_EQ(c.alignment(), Qt::AlignRight);
    EXPECT_EQ(c.bevelInner(), BevelCut::Lowered);
    EXPECT_EQ(c.bevelOuter(), BevelCut::Raised);
    EXPECT_EQ(c.bevelWidth(), 4);
    EXPECT_EQ(c.labelAlign(), Align::Left);
    EXPECT_EQ(c.labelAlignment(), Qt::AlignLeft);
    EXPECT_EQ(c.labelWidth(), 0);
    EXPECT_EQ(c.labelHeight(), 12);
    EXPECT_EQ(c.frameShape(), QFrame::NoFrame);

    // With labelWidth 0 the caption takes no space, so the value label fills the whole 200x30
    // panel.
    c.resize(200, 30);
    c.show();
    EXPECT_EQ(c.captionLabel()->width(), 0);
    EXPECT_EQ(c.valueLabel()->geometry(), QRect(0, 0, 200, 30));
}

TEST(ValuePanel, ShowsTheValueWithItsDecimalsAndTheLocaleSeparators)
{
    // Going by the expected texts, the first argument is the decimal separator and the second the
    // thousands separator.
    ScopedSeparators sep('.', ',');
    ValuePanel c;
    c.setDecimals(2);
    c.setValue(3.14159);
    EXPECT_EQ(c.valueLabel()->text(), "3.14");
    EXPECT_EQ(c.asString(), "3.14");
    EXPECT_EQ(c.value(), 3.14159) << "the value keeps its digits; only the text is rounded";

    c.setDecimals(0);
    EXPECT_EQ(c.valueLabel()->text(), "3");
    // addValue adds to the stored 3.14159, not to the shown 3: 3.14159 + 9596.9 = 9600.04159,
    // which shows as "9,600" at 0 decimals.
    c.addValue(9596.9);
    EXPECT_EQ(c.valueLabel()->text(), "9,600");

    // With a no-break space for grouping, asString is expected to carry the single byte 0xA0 while
    // the label's QString holds U+00A0. The literal is split so that the hex escape does not
    // swallow the digits 600.
    ScopedSeparators nbsp(',', '\xA0');
    c.setDecimals(1);
    EXPECT_EQ(c.asString(),
              "9\xA0"
              "600,0");
    EXPECT_EQ(c.valueLabel()->text(), QString::fromUtf8("9\u00A0600,0"));
}

TEST(ValuePanel, AsStringParsesLocaleTextAndAsIntegerTruncates)
{
    ScopedSeparators sep('.', ',');
    ValuePanel c;
    // Grouping is accepted on input: "9,600.5" reads as 9600.5. Text that is no number sets 0
    // rather than keeping 9600.5.
    c.setAsString("9,600.5");
    EXPECT_EQ(c.value(), 9600.5);
    c.setAsString("abc");
    EXPECT_EQ(c.value(), 0);
    c.setAsInteger(-7);
    EXPECT_EQ(c.value(), -7);
}

// One asInteger case, named for the generated test name and for failure output.
struct TruncCase
{
    // A failing case prints as its name, not as its bytes.
    friend void PrintTo(const TruncCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    double value;
    int expected; // ignored when it throws
    bool throws;
};

class AsIntegerTest : public ::testing::TestWithParam<TruncCase>
{
};

// asInteger truncates toward zero and throws InvalidOperation when the result would leave the
// 32-bit int range, or when the value is NaN or infinite.
TEST_P(AsIntegerTest, TruncatesTowardZeroWithinThe32BitRange)
{
    ValuePanel c;
    c.setValue(GetParam().value);
    if (GetParam().throws)
        EXPECT_THROW(c.asInteger(), InvalidOperation);
    else
        EXPECT_EQ(c.asInteger(), GetParam().expected);
}

// The cases straddle the int limits: 2147483647.9 truncates to the top, and 2147483648.0 is one
// past it. -2147483648.9 truncates to the bottom, which is written as -2147483647 - 1 because
// 2147483648 is not an int literal. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Values, AsIntegerTest,
    ::testing::Values(TruncCase { "Positive", 2.99, 2, false },
                      TruncCase { "Negative", -2.99, -2, false },
                      TruncCase { "JustBelowTop", 2147483647.9, 2147483647, false },
                      TruncCase { "JustAboveBottom", -2147483648.9, -2147483647 - 1, false },
                      TruncCase { "Top", 2147483648.0, 0, true },
                      TruncCase { "Bottom", -2147483649.0, 0, true },
                      TruncCase { "NaN", std::nan(""), 0, true },
                      TruncCase { "Infinity", std::numeric_limits<double>::infinity(), 0, true }),
    [](const auto &p) { return std::string(p.param.name); });

// Width is checked before anything is applied: 0 and -1 throw RangeError and leave both the stored
// width and the value label's margins as they were. 1 is accepted.
TEST(ValuePanel, BevelWidthBelowOneIsRefusedAndChangesNothing)
{
    ValuePanel c;
    c.setBevelWidth(2);
    const QMargins margins = c.valueLabel()->contentsMargins();
    for (const int w : { 0, -1 }) {
        EXPECT_THROW(c.setBevelWidth(w), RangeError) << w;
        EXPECT_EQ(c.bevelWidth(), 2);
        EXPECT_EQ(c.valueLabel()->contentsMargins(), margins);
    }
    c.setBevelWidth(1);
    EXPECT_EQ(c.bevelWidth(), 1);
}

// Worked layout on a 200x40 panel: docked left, the caption is 50 wide and the value label gets
// 200 - 50 = 150. Docked top, the caption is labelHeight 15 high and the value label gets 40 - 15
// = 25 below it.
TEST(ValuePanel, CaptionPanelDocksOnlyToAnEdgeAndTakesItsSizeAgain)
{
    ValuePanel c;
    c.resize(200, 40);
    c.setLabelWidth(50);
    c.setLabelHeight(15);
    EXPECT_EQ(c.captionLabel()->geometry(), QRect(0, 0, 50, 40));
    EXPECT_EQ(c.valueLabel()->geometry(), QRect(50, 0, 150, 40));

    c.setLabelAlign(Align::Top);
    EXPECT_EQ(c.captionLabel()->geometry(), QRect(0, 0, 200, 15));
    EXPECT_EQ(c.valueLabel()->geometry(), QRect(0, 15, 200, 25));

    // Client and None are no edges, so setLabelAlign ignores them, keeping Top and its geometry.
    for (const Align ignored : { Align::Client, Align::None }) {
        c.setLabelAlign(ignored);
        EXPECT_EQ(c.labelAlign(), Align::Top);
        EXPECT_EQ(c.captionLabel()->geometry(), QRect(0, 0, 200, 15));
    }

    // Right puts the caption at x = 200 - 50 = 150. Bottom puts it at y = 40 - 15 = 25, with the
    // value label above it.
    c.setLabelAlign(Align::Right);
    EXPECT_EQ(c.captionLabel()->geometry(), QRect(150, 0, 50, 40));
    c.setLabelAlign(Align::Bottom);
    EXPECT_EQ(c.captionLabel()->geometry(), QRect(0, 25, 200, 15));
    EXPECT_EQ(c.valueLabel()->geometry(), QRect(0, 0, 200, 25));
}

// The cursor reaches the value label but not the caption, which keeps the arrow.
TEST(ValuePanel, CursorGoesToTheControlAndTheValuePanelOnly)
{
    ValuePanel c;
    c.setCursor(QCursor(Qt::PointingHandCursor));
    EXPECT_EQ(c.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(c.valueLabel()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(c.captionLabel()->cursor().shape(), Qt::ArrowCursor);
}

// Clicks ------------------------------------------------------------------------------------

class ValuePanelClickTest : public ::testing::Test
{
protected:
    // The caption takes the left 60 pixels, and the panel is shown so that synthesized mouse
    // events reach its widgets.
    ValuePanelClickTest()
    {
        panel.resize(200, 30);
        panel.setLabelWidth(60);
        panel.setCaption("Port");
        panel.show();
    }
    ValuePanel panel;
    // Each sender passed to onClick, in call order.
    std::vector<QObject *> senders;
};

TEST_F(ValuePanelClickTest, AClickAnywhereCallsOnClickOnceWithTheControlAsSender)
{
    // Whichever part is clicked, the handler sees the panel itself as sender, never an inner
    // label.
    panel.setOnClick([this](QObject *sender) { senders.push_back(sender); });
    QTest::mouseClick(panel.captionLabel(), Qt::LeftButton);
    ASSERT_EQ(senders.size(), 1u);
    QTest::mouseClick(panel.valueLabel(), Qt::LeftButton);
    ASSERT_EQ(senders.size(), 2u);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(senders.size(), 3u);
    for (QObject *s : senders)
        EXPECT_EQ(s, &panel);

    // A press that leaves the panel before the release is no click.
    QTest::mousePress(panel.valueLabel(), Qt::LeftButton);
    // (-5, -5) from the value label lies 5 pixels above the panel, so this release falls outside
    // it and counts no click.
    QTest::mouseRelease(panel.valueLabel(), Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(senders.size(), 3u);
}

TEST_F(ValuePanelClickTest, WithoutOnClickAClickDoesNothing)
{
    // An empty handler must be tolerated: clicks neither throw nor alter the panel, and the
    // caption shows it is untouched.
    panel.setOnClick({});
    QTest::mouseClick(panel.captionLabel(), Qt::LeftButton);
    QTest::mouseClick(panel.valueLabel(), Qt::LeftButton);
    EXPECT_EQ(panel.caption(), "Port");
}

TEST_F(ValuePanelClickTest, AHandlerMayReplaceItselfWhileItRuns)
{
    int first = 0;
    int second = 0;
    // The first handler installs its replacement while running; the expected counts require the
    // first click to finish once and the second to reach only the replacement.
    panel.setOnClick([&](QObject *) {
        ++first;
        panel.setOnClick([&](QObject *) { ++second; });
    });
    QTest::mouseClick(panel.valueLabel(), Qt::LeftButton);
    QTest::mouseClick(panel.valueLabel(), Qt::LeftButton);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// Key and section ----------------------------------------------------------------------------

struct KeyCase
{
    // A failing case prints as its name, not as its bytes.
    friend void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    const char *saveName;
    const char *expected;
};

class KeyNameTest : public ::testing::TestWithParam<KeyCase>
{
};

// keyName prefers a non-empty saveName; otherwise it derives the key from the object name.
TEST_P(KeyNameTest, ComesFromSaveNameOrFromNameWithoutParamAndCounter)
{
    ValuePanel c;
    c.setName(QString::fromLatin1(GetParam().name));
    c.setSaveName(GetParam().saveName);
    EXPECT_EQ(c.keyName(), GetParam().expected);
}

// Worked cases: "MyParamCounterX" loses text through "Param" and then "Counter", giving "X".
// "ParamParamX" loses only one "Param". "paramPort" is unchanged, since the match is
// case-sensitive. The name lambda appends _Saved so that the two ParamPort cases get distinct test
// names.
INSTANTIATE_TEST_SUITE_P(
    Names, KeyNameTest,
    ::testing::Values(KeyCase { "ParamPort", "", "Port" }, KeyCase { "CounterOrig", "", "Orig" },
                      KeyCase { "MyParamCounterX", "", "X" },
                      KeyCase { "kParamValue", "", "Value" }, KeyCase { "CounterParamX", "", "X" },
                      KeyCase { "ParamParamX", "", "ParamX" }, KeyCase { "Param", "", "" },
                      KeyCase { "paramPort", "", "paramPort" }, KeyCase { "Speed", "", "Speed" },
                      KeyCase { "ParamPort", "Nro", "Nro" }),
    [](const auto &p) { return std::string(p.param.name) + (*p.param.saveName ? "_Saved" : ""); });

TEST(ValuePanel, SectionIsIniSectionOrTheOwnersNameWithParams)
{
    QWidget form;
    form.setObjectName("Com485");
    ValuePanel *c = nullptr;
    {
        // During loading the section is "-"; after loading it is set to empty, so sectionName
        // falls back to the owner's object name plus "-Params". A non-empty iniSection is used as
        // it is.
        FormLoader loader(&form);
        c = new ValuePanel(&form);
        c->setIniSection("-");
        loader.finish();
    }
    c->setIniSection("");
    EXPECT_EQ(c->sectionName(), "Com485-Params");
    c->setIniSection("Other");
    EXPECT_EQ(c->sectionName(), "Other");
}

TEST(ValuePanel, FormNamingGoesThroughTheRenameAndTheStoredCaptionWins)
{
    QWidget form;
    ValuePanel *c = nullptr;
    {
        FormLoader loader(&form);
        // Naming the control while loading sets its caption to the derived key ("CounterOrig"
        // gives "Orig"), and a caption set afterwards is still there when loading finishes.
        c = new ValuePanel(&form);
        c->setObjectName("CounterOrig"); // as uic names a control
        EXPECT_EQ(c->caption(), "Orig");
        c->setCaption("Ennen");
        loader.finish();
    }
    EXPECT_EQ(c->name(), "CounterOrig");
    EXPECT_EQ(c->caption(), "Ennen");
}

// Settings file ---------------------------------------------------------------------------

class ValuePanelSettingsTest : public SettingsFileTest
{
protected:
    // A control of the form, named and configured as a stored description would.
    ValuePanel *addPanel(const QString &name, bool autoSave)
    {
        // An empty iniSection makes the section come from the form; the default "-" would neither
        // load nor save.
        auto *c = new ValuePanel(&form);
        c->setObjectName(name);
        c->setIniSection("");
        c->setAutoSave(autoSave);
        return c;
    }
};

TEST_F(ValuePanelSettingsTest, AutoSaveWritesTheStartingValueAtLoadedNotBefore)
{
    ValuePanel *c = nullptr;
    // With AutoSave on, setValue during loading writes nothing; the starting value 3 is written
    // only once buildForm ends the load.
    buildForm([&] {
        c = addPanel("ParamPort", true);
        c->setValue(3);
        EXPECT_EQ(stored("Port"), "<missing>") << "nothing is written while loading";
    });
    EXPECT_FALSE(c->isLoading());
    EXPECT_EQ(stored("Port"), "3");
}

TEST_F(ValuePanelSettingsTest, SavesTheValueWithItsDecimalsUngroupedAndReadsItBack)
{
    ValuePanel *c = nullptr;
    buildForm([&] {
        c = addPanel("ParamLength", true);
        c->setDecimals(2);
    });
    // Stored text uses the panel's decimals, so 3.14159 at 2 decimals is written as "3.14".
    c->setValue(3.14159);
    EXPECT_EQ(c->valueLabel()->text(), "3.14");
    EXPECT_EQ(stored("Length"), "3.14");

    // The stored text drops the grouping: 9600 shows as "9,600" but is written as "9600".
    c->setDecimals(0);
    c->setValue(9600);
    EXPECT_EQ(c->valueLabel()->text(), "9,600") << "the screen keeps the grouping";
    EXPECT_EQ(stored("Length"), "9600");

    ValuePanel *again = nullptr;
    // Reading back keeps the stored number exactly: 3.14 at 3 decimals shows "3.140", while
    // value() stays 3.14.
    writeFile("[Com485-Params]\nLength=3.14\nBaud=9600\n");
    buildForm([&] {
        again = addPanel("ParamLength", false);
        again->setDecimals(3);
        addPanel("ParamBaud", false);
    });
    EXPECT_EQ(again->value(), 3.14);
    EXPECT_EQ(again->valueLabel()->text(), "3.140");
    EXPECT_EQ(form.findChild<ValuePanel *>("ParamBaud")->value(), 9600);
}

// A full stop as thousand separator (German-style locales): what the panel writes reads back
// under any locale, and what earlier versions wrote, grouped in this locale or another, reads
// as the number it was written for.
TEST_F(ValuePanelSettingsTest, StoredNumbersSurviveAFullStopForThousands)
{
    // Decimal comma and full-stop grouping: the stored "1234,50" keeps this locale's decimal comma
    // but drops the grouping.
    ScopedSeparators german(',', '.');
    ValuePanel *baud = nullptr;
    ValuePanel *length = nullptr;
    buildForm([&] {
        baud = addPanel("ParamBaud", true);
        length = addPanel("ParamLength", true);
        length->setDecimals(2);
    });
    baud->setValue(19200);
    length->setValue(1234.5);
    EXPECT_EQ(baud->valueLabel()->text(), "19.200");
    EXPECT_EQ(length->valueLabel()->text(), "1.234,50");
    EXPECT_EQ(stored("Baud"), "19200");
    EXPECT_EQ(stored("Length"), "1234,50");

    // Old grouped texts read as whole numbers when the panel has no decimals: "19.200", "19,200"
    // and "9 600" with a no-break space give 19200, 19200 and 9600. With 3 decimals, "19,200" is
    // 19.2 here. Because AutoSave is on, each value is rewritten when loading ends.
    writeFile("[Com485-Params]\n"
              "Baud=19.200\n" // an earlier version, in this locale
              "Port=19,200\n" // an earlier version, under en_US
              "Rate=9\xA0"
              "600\n" // an earlier version, under fi_FI
              "Length=1.234,50\n"
              "Ratio=19,200\n"); // with decimals, a comma is this locale's decimal separator
    std::vector<ValuePanel *> panels;
    buildForm([&] {
        for (const char *name :
             { "ParamBaud", "ParamPort", "ParamRate", "ParamLength", "ParamRatio" })
            panels.push_back(addPanel(name, true));
        panels[3]->setDecimals(2);
        panels[4]->setDecimals(3);
    });
    EXPECT_EQ(panels[0]->value(), 19200);
    EXPECT_EQ(panels[1]->value(), 19200);
    EXPECT_EQ(panels[2]->value(), 9600);
    EXPECT_EQ(panels[3]->value(), 1234.5);
    EXPECT_EQ(panels[4]->value(), 19.2);
    // Written back at once, each mended to plain digits.
    EXPECT_EQ(stored("Baud"), "19200");
    EXPECT_EQ(stored("Port"), "19200");
    EXPECT_EQ(stored("Rate"), "9600");
    EXPECT_EQ(stored("Length"), "1234,50");
    EXPECT_EQ(stored("Ratio"), "19,200");
}

TEST_F(ValuePanelSettingsTest, LoadedTakesTheStoredNumberOrKeepsTheValue)
{
    // Section and key match without regard to case: "com485-params" and "port" still load 5.
    writeFile("[com485-params]\nport=5\nBaud=abc\n");
    ValuePanel *port = nullptr;
    ValuePanel *baud = nullptr;
    ValuePanel *other = nullptr;
    buildForm([&] {
        port = addPanel("ParamPort", false);
        port->setValue(1);
        baud = addPanel("ParamBaud", false);
        baud->setValue(2);
        other = addPanel("ParamOther", false);
        other->setValue(4);
    });
    EXPECT_EQ(port->value(), 5);
    EXPECT_EQ(baud->value(), 2) << "text that is no number keeps the value";
    EXPECT_EQ(other->value(), 4) << "a missing key keeps the value";
    EXPECT_EQ(stored("Other"), "<missing>") << "AutoSave off writes nothing";
}

TEST_F(ValuePanelSettingsTest, SectionDashNeitherLoadsNorSaves)
{
    // With section "-" nothing loads: the value stays 1 despite Port=6 under [-]. Nothing saves
    // either, even through an explicit saveValue, so both stored values keep their file text.
    writeFile("[Com485-Params]\nPort=5\n[-]\nPort=6\n");
    ValuePanel *c = nullptr;
    buildForm([&] {
        c = addPanel("ParamPort", true);
        c->setIniSection("-");
        c->setValue(1);
    });
    EXPECT_EQ(c->value(), 1);
    c->setValue(2);
    c->saveValue();
    EXPECT_EQ(stored("Port"), "5");
    EXPECT_EQ(stored("-", "Port"), "6");
}

TEST_F(ValuePanelSettingsTest, StoredPropertiesApplyInOrderAndAsIntegerIsIgnoredWhileLoading)
{
    ValuePanel *c = nullptr;
    // While loading, setAsString applies but setAsInteger is ignored, so the value ends at 7
    // rather than 5. After loading, setAsInteger takes effect.
    buildForm([&] {
        c = addPanel("ParamPort", true);
        c->setIniSection("-");
        c->setValue(1);
        c->setAsString("7");
        c->setAsInteger(5);
        EXPECT_EQ(c->value(), 7);
    });
    EXPECT_EQ(c->value(), 7);
    c->setAsInteger(5);
    EXPECT_EQ(c->value(), 5);
}

TEST_F(ValuePanelSettingsTest, SaveValueWritesEvenWithoutAutoSave)
{
    ValuePanel *c = nullptr;
    // saveValue writes whatever AutoSave says, under the saveName "Alku", as displayed: 12.5 at 0
    // decimals is stored as "13".
    buildForm([&] { c = addPanel("CounterOrig", false); });
    c->setSaveName("Alku");
    c->setValue(12.5);
    EXPECT_EQ(stored("Alku"), "<missing>");
    c->saveValue();
    EXPECT_EQ(stored("Alku"), "13") << "stored as displayed, with its decimals";
}

TEST_F(ValuePanelSettingsTest, AFailedAutomaticSaveRaisesAfterTheValueIsShown)
{
    ValuePanel *c = nullptr;
    try {
        // The automatic write at the end of loading fails for the missing folder and throws out of
        // buildForm, but only after loading has ended and the label already shows "3".
        buildForm([&] {
            c = addPanel("ParamPort", true);
            c->setIniName("missing-dir/port.ini");
            c->setValue(3);
        });
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const SettingsWriteError &e) {
        EXPECT_STREQ(e.what(), "Unable to write to missing-dir/port.ini");
    }
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isLoading());
    EXPECT_EQ(c->valueLabel()->text(), "3");

    // The fallback to 0 fails the same way and that error is passed on.
    EXPECT_THROW(c->setAsString("8"), SettingsWriteError);
    EXPECT_EQ(c->value(), 0);
}

namespace {
// Refuses one value, as a failing save would, to show the fallback of AsString.
class Picky : public ValuePanel
{
public:
    // Throws before the base call, so a refused 13 leaves the value untouched.
    void setValue(double v) override
    {
        if (v == 13)
            throw Error("unlucky");
        ValuePanel::setValue(v);
    }
};
} // namespace

// setAsString catches the failed set of 13 and sets 0 instead. That succeeds here, so nothing
// escapes and the label shows "0".
TEST(ValuePanel, AsStringFallsBackToZeroWhenSettingFails)
{
    Picky c;
    c.setValue(4);
    EXPECT_NO_THROW(c.setAsString("13"));
    EXPECT_EQ(c.value(), 0);
    EXPECT_EQ(c.valueLabel()->text(), "0");
}
