#include "values/value_panel.h"

#include "platform/errors.h"
#include "support/settings_fixture.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace porvik;
using porvik::test::SettingsFileTest;
using porvik::test::stored;

TEST(TCounter, StartsAsAnEmptyLightYellowRightJustifiedPanelThatNeitherLoadsNorSaves)
{
    TCounter c;
    EXPECT_EQ(c.Value(), 0);
    EXPECT_EQ(c.Desim(), 0);
    EXPECT_FALSE(c.AutoSave());
    EXPECT_EQ(c.IniSection(), "-");
    EXPECT_EQ(c.valuePanel()->text(), "");
    EXPECT_EQ(c.Color(), QColor(255, 255, 128));
    EXPECT_EQ(c.valuePanel()->palette().color(QPalette::Window), QColor(255, 255, 128));
    EXPECT_EQ(c.Alignment(), Qt::AlignRight);
    EXPECT_EQ(c.BevelInner(), bvLowered);
    EXPECT_EQ(c.BevelOuter(), bvRaised);
    EXPECT_EQ(c.BevelWidth(), 4);
    EXPECT_EQ(c.LAlign(), alLeft);
    EXPECT_EQ(c.LAlignment(), Qt::AlignLeft);
    EXPECT_EQ(c.LabelWidth(), 0);
    EXPECT_EQ(c.LabelHeight(), 12);
    EXPECT_EQ(c.frameShape(), QFrame::NoFrame);

    c.resize(200, 30);
    c.show();
    EXPECT_EQ(c.captionPanel()->width(), 0);
    EXPECT_EQ(c.valuePanel()->geometry(), QRect(0, 0, 200, 30));
}

TEST(TCounter, ShowsTheValueWithDesimDecimalsAndTheLocaleSeparators)
{
    ScopedSeparators sep('.', ',');
    TCounter c;
    c.SetDesim(2);
    c.SetValue(3.14159);
    EXPECT_EQ(c.valuePanel()->text(), "3.14");
    EXPECT_EQ(c.GetAsString(), "3.14");
    EXPECT_EQ(c.Value(), 3.14159) << "the value keeps its digits; only the text is rounded";

    c.SetDesim(0);
    EXPECT_EQ(c.valuePanel()->text(), "3");
    c.AddValue(9596.9);
    EXPECT_EQ(c.valuePanel()->text(), "9,600");

    ScopedSeparators nbsp(',', '\xA0');
    c.SetDesim(1);
    EXPECT_EQ(c.GetAsString(),
              "9\xA0"
              "600,0");
    EXPECT_EQ(c.valuePanel()->text(), QString::fromUtf8("9\u00A0600,0"));
}

TEST(TCounter, AsStringParsesLocaleTextAndAsIntegerTruncates)
{
    ScopedSeparators sep('.', ',');
    TCounter c;
    c.SetAsString("9,600.5");
    EXPECT_EQ(c.Value(), 9600.5);
    c.SetAsString("abc");
    EXPECT_EQ(c.Value(), 0);
    c.SetAsInteger(-7);
    EXPECT_EQ(c.Value(), -7);
}

struct TruncCase
{
    const char *name;
    double value;
    int expected; // ignored when it throws
    bool throws;
};

class AsIntegerTest : public ::testing::TestWithParam<TruncCase>
{
};

TEST_P(AsIntegerTest, TruncatesTowardZeroWithinThe32BitRange)
{
    TCounter c;
    c.SetValue(GetParam().value);
    if (GetParam().throws)
        EXPECT_THROW(c.GetAsInteger(), InvalidOperation);
    else
        EXPECT_EQ(c.GetAsInteger(), GetParam().expected);
}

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

TEST(TCounter, BevelWidthBelowOneIsRefusedAndChangesNothing)
{
    TCounter c;
    c.SetBevelWidth(2);
    const QMargins margins = c.valuePanel()->contentsMargins();
    for (const int w : { 0, -1 }) {
        EXPECT_THROW(c.SetBevelWidth(w), RangeError) << w;
        EXPECT_EQ(c.BevelWidth(), 2);
        EXPECT_EQ(c.valuePanel()->contentsMargins(), margins);
    }
    c.setBevelWidth(1);
    EXPECT_EQ(c.BevelWidth(), 1);
}

TEST(TCounter, CaptionPanelDocksOnlyToAnEdgeAndTakesItsSizeAgain)
{
    TCounter c;
    c.resize(200, 40);
    c.SetLabelWidth(50);
    c.SetLabelHeight(15);
    EXPECT_EQ(c.captionPanel()->geometry(), QRect(0, 0, 50, 40));
    EXPECT_EQ(c.valuePanel()->geometry(), QRect(50, 0, 150, 40));

    c.SetLAlign(alTop);
    EXPECT_EQ(c.captionPanel()->geometry(), QRect(0, 0, 200, 15));
    EXPECT_EQ(c.valuePanel()->geometry(), QRect(0, 15, 200, 25));

    for (const TAlign ignored : { alClient, alNone }) {
        c.SetLAlign(ignored);
        EXPECT_EQ(c.LAlign(), alTop);
        EXPECT_EQ(c.captionPanel()->geometry(), QRect(0, 0, 200, 15));
    }

    c.SetLAlign(alRight);
    EXPECT_EQ(c.captionPanel()->geometry(), QRect(150, 0, 50, 40));
    c.SetLAlign(alBottom);
    EXPECT_EQ(c.captionPanel()->geometry(), QRect(0, 25, 200, 15));
    EXPECT_EQ(c.valuePanel()->geometry(), QRect(0, 0, 200, 25));
}

TEST(TCounter, CursorGoesToTheControlAndTheValuePanelOnly)
{
    TCounter c;
    c.setCursor(QCursor(Qt::PointingHandCursor));
    EXPECT_EQ(c.Cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(c.valuePanel()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(c.captionPanel()->cursor().shape(), Qt::ArrowCursor);
}

// Clicks ------------------------------------------------------------------------------------

class CounterClickTest : public ::testing::Test
{
protected:
    CounterClickTest()
    {
        counter.resize(200, 30);
        counter.SetLabelWidth(60);
        counter.SetCaption("Port");
        counter.show();
    }
    TCounter counter;
    std::vector<QObject *> senders;
};

TEST_F(CounterClickTest, AClickAnywhereCallsOnClickOnceWithTheControlAsSender)
{
    counter.SetOnClick([this](QObject *sender) { senders.push_back(sender); });
    QTest::mouseClick(counter.captionPanel(), Qt::LeftButton);
    ASSERT_EQ(senders.size(), 1u);
    QTest::mouseClick(counter.valuePanel(), Qt::LeftButton);
    ASSERT_EQ(senders.size(), 2u);
    QTest::mouseClick(&counter, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(senders.size(), 3u);
    for (QObject *s : senders)
        EXPECT_EQ(s, &counter);

    // A press that leaves the panel before the release is no click.
    QTest::mousePress(counter.valuePanel(), Qt::LeftButton);
    QTest::mouseRelease(counter.valuePanel(), Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(senders.size(), 3u);
}

TEST_F(CounterClickTest, WithoutOnClickAClickDoesNothing)
{
    counter.SetOnClick({});
    QTest::mouseClick(counter.captionPanel(), Qt::LeftButton);
    QTest::mouseClick(counter.valuePanel(), Qt::LeftButton);
    EXPECT_EQ(counter.Caption(), "Port");
}

TEST_F(CounterClickTest, AHandlerMayReplaceItselfWhileItRuns)
{
    int first = 0;
    int second = 0;
    counter.SetOnClick([&](QObject *) {
        ++first;
        counter.SetOnClick([&](QObject *) { ++second; });
    });
    QTest::mouseClick(counter.valuePanel(), Qt::LeftButton);
    QTest::mouseClick(counter.valuePanel(), Qt::LeftButton);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// Key and section ----------------------------------------------------------------------------

struct KeyCase
{
    const char *name;
    const char *saveName;
    const char *expected;
};

class KeyNameTest : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(KeyNameTest, ComesFromSaveNameOrFromNameWithoutParamAndCounter)
{
    TCounter c;
    c.setName(QString::fromLatin1(GetParam().name));
    c.SetSaveName(GetParam().saveName);
    EXPECT_EQ(c.GetKeyName(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, KeyNameTest,
    ::testing::Values(KeyCase { "ParamPort", "", "Port" }, KeyCase { "CounterOrig", "", "Orig" },
                      KeyCase { "MyParamCounterX", "", "X" },
                      KeyCase { "kParamValue", "", "Value" }, KeyCase { "CounterParamX", "", "X" },
                      KeyCase { "ParamParamX", "", "ParamX" }, KeyCase { "Param", "", "" },
                      KeyCase { "paramPort", "", "paramPort" }, KeyCase { "Speed", "", "Speed" },
                      KeyCase { "ParamPort", "Nro", "Nro" }),
    [](const auto &p) { return std::string(p.param.name) + (*p.param.saveName ? "_Saved" : ""); });

TEST(TCounter, SectionIsIniSectionOrTheOwnersNameWithParams)
{
    QWidget form;
    form.setObjectName("Com485");
    TCounter *c = nullptr;
    {
        FormLoader loader(&form);
        c = new TCounter(&form);
        c->setIniSection("-");
        loader.finish();
    }
    c->SetIniSection("");
    EXPECT_EQ(c->GetSectionName(), "Com485-Params");
    c->SetIniSection("Other");
    EXPECT_EQ(c->GetSectionName(), "Other");
}

TEST(TCounter, FormNamingGoesThroughTheRenameAndTheStoredCaptionWins)
{
    QWidget form;
    TCounter *c = nullptr;
    {
        FormLoader loader(&form);
        c = new TCounter(&form);
        c->setObjectName("CounterOrig"); // as uic names a control
        EXPECT_EQ(c->Caption(), "Orig");
        c->setCaption("Ennen");
        loader.finish();
    }
    EXPECT_EQ(c->name(), "CounterOrig");
    EXPECT_EQ(c->Caption(), "Ennen");
}

// Settings file ---------------------------------------------------------------------------

class CounterSettingsTest : public SettingsFileTest
{
protected:
    // A control of the form, named and configured as a stored description would.
    TCounter *addCounter(const QString &name, bool autoSave)
    {
        auto *c = new TCounter(&form);
        c->setObjectName(name);
        c->setIniSection("");
        c->setAutoSave(autoSave);
        return c;
    }
};

TEST_F(CounterSettingsTest, AutoSaveWritesTheStartingValueAtLoadedNotBefore)
{
    TCounter *c = nullptr;
    buildForm([&] {
        c = addCounter("ParamPort", true);
        c->setValue(3);
        EXPECT_EQ(stored("Port"), "<missing>") << "nothing is written while loading";
    });
    EXPECT_FALSE(c->isLoading());
    EXPECT_EQ(stored("Port"), "3");
}

TEST_F(CounterSettingsTest, SavesTheDisplayedTextAndReadsItBack)
{
    TCounter *c = nullptr;
    buildForm([&] {
        c = addCounter("ParamLength", true);
        c->setDesim(2);
    });
    c->SetValue(3.14159);
    EXPECT_EQ(c->valuePanel()->text(), "3.14");
    EXPECT_EQ(stored("Length"), "3.14");

    c->SetDesim(0);
    c->SetValue(9600);
    EXPECT_EQ(stored("Length"), "9,600");

    TCounter *again = nullptr;
    writeFile("[Com485-Params]\nLength=3.14\nBaud=9,600\n");
    buildForm([&] {
        again = addCounter("ParamLength", false);
        again->setDesim(3);
        addCounter("ParamBaud", false);
    });
    EXPECT_EQ(again->Value(), 3.14);
    EXPECT_EQ(again->valuePanel()->text(), "3.140");
    EXPECT_EQ(form.findChild<TCounter *>("ParamBaud")->Value(), 9600);
}

TEST_F(CounterSettingsTest, NoBreakSpaceGroupsAreWrittenAndReadBack)
{
    ScopedSeparators nbsp(',', '\xA0');
    TCounter *c = nullptr;
    buildForm([&] { c = addCounter("ParamBaud", true); });
    c->SetValue(9600);
    EXPECT_EQ(stored("Baud"),
              "9\xA0"
              "600");
    TCounter *again = nullptr;
    buildForm([&] { again = addCounter("ParamBaud", false); });
    EXPECT_EQ(again->Value(), 9600);
}

TEST_F(CounterSettingsTest, LoadedTakesTheStoredNumberOrKeepsTheValue)
{
    writeFile("[com485-params]\nport=5\nBaud=abc\n");
    TCounter *port = nullptr;
    TCounter *baud = nullptr;
    TCounter *other = nullptr;
    buildForm([&] {
        port = addCounter("ParamPort", false);
        port->setValue(1);
        baud = addCounter("ParamBaud", false);
        baud->setValue(2);
        other = addCounter("ParamOther", false);
        other->setValue(4);
    });
    EXPECT_EQ(port->Value(), 5);
    EXPECT_EQ(baud->Value(), 2) << "text that is no number keeps the value";
    EXPECT_EQ(other->Value(), 4) << "a missing key keeps the value";
    EXPECT_EQ(stored("Other"), "<missing>") << "AutoSave off writes nothing";
}

TEST_F(CounterSettingsTest, SectionDashNeitherLoadsNorSaves)
{
    writeFile("[Com485-Params]\nPort=5\n[-]\nPort=6\n");
    TCounter *c = nullptr;
    buildForm([&] {
        c = addCounter("ParamPort", true);
        c->setIniSection("-");
        c->setValue(1);
    });
    EXPECT_EQ(c->Value(), 1);
    c->SetValue(2);
    c->SaveValue();
    EXPECT_EQ(stored("Port"), "5");
    EXPECT_EQ(stored("-", "Port"), "6");
}

TEST_F(CounterSettingsTest, StoredPropertiesApplyInOrderAndAsIntegerIsIgnoredWhileLoading)
{
    TCounter *c = nullptr;
    buildForm([&] {
        c = addCounter("ParamPort", true);
        c->setIniSection("-");
        c->setValue(1);
        c->setAsString("7");
        c->setAsInteger(5);
        EXPECT_EQ(c->Value(), 7);
    });
    EXPECT_EQ(c->Value(), 7);
    c->SetAsInteger(5);
    EXPECT_EQ(c->Value(), 5);
}

TEST_F(CounterSettingsTest, SaveValueWritesEvenWithoutAutoSave)
{
    TCounter *c = nullptr;
    buildForm([&] { c = addCounter("CounterOrig", false); });
    c->SetSaveName("Alku");
    c->SetValue(12.5);
    EXPECT_EQ(stored("Alku"), "<missing>");
    c->SaveValue();
    EXPECT_EQ(stored("Alku"), "13") << "stored as displayed, with Desim decimals";
}

TEST_F(CounterSettingsTest, AFailedAutomaticSaveRaisesAfterTheValueIsShown)
{
    TCounter *c = nullptr;
    try {
        buildForm([&] {
            c = addCounter("ParamPort", true);
            c->setIniName("missing-dir/port.ini");
            c->setValue(3);
        });
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const SettingsWriteError &e) {
        EXPECT_STREQ(e.what(), "Unable to write to missing-dir/port.ini");
    }
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isLoading());
    EXPECT_EQ(c->valuePanel()->text(), "3");

    // The fallback to 0 fails the same way and that error is passed on.
    EXPECT_THROW(c->SetAsString("8"), SettingsWriteError);
    EXPECT_EQ(c->Value(), 0);
}

namespace {
// Refuses one value, as a failing save would, to show the fallback of AsString.
class Picky : public TCounter
{
public:
    void SetValue(double v) override
    {
        if (v == 13)
            throw Error("unlucky");
        TCounter::SetValue(v);
    }
};
} // namespace

TEST(TCounter, AsStringFallsBackToZeroWhenSettingFails)
{
    Picky c;
    c.SetValue(4);
    EXPECT_NO_THROW(c.SetAsString("13"));
    EXPECT_EQ(c.Value(), 0);
    EXPECT_EQ(c.valuePanel()->text(), "0");
}
