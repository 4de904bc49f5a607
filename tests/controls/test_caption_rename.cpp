// The caption that follows a new name, for the value panel and the parameter: each takes its
// class tail from the class name its forms were designed with.
#include "controls/param_control.h"

#include "values/value_panel.h"

#include <gtest/gtest.h>

#include <ostream>

#include <memory>

using namespace porvik;

struct RenameCase
{
    // A failing case prints as its name, not as its bytes.
    friend void PrintTo(const RenameCase &c, std::ostream *os) { *os << c.label; }
    const char *label;
    bool param; // a ParamControl, else a ValuePanel
    const char *oldName;
    const char *caption;
    const char *newName;
    const char *expected;
};

class RenameTest : public ::testing::TestWithParam<RenameCase>
{
};

TEST_P(RenameTest, CaptionFollowsTheNewName)
{
    const RenameCase &rc = GetParam();
    std::unique_ptr<ValuePanel> c(rc.param ? new ParamControl : new ValuePanel);
    c->setName(QString::fromUtf8(rc.oldName));
    c->setCaption(QString::fromUtf8(rc.caption));
    c->setName(QString::fromUtf8(rc.newName));
    EXPECT_EQ(c->caption(), QString::fromUtf8(rc.expected));
    EXPECT_EQ(c->name(), QString::fromUtf8(rc.newName));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameTest,
    ::testing::Values(
        RenameCase { "FreshCounter", false, "", "", "Counter1", "1" },
        RenameCase { "FreshNameShorterThanTail", false, "", "", "Cnt", "" },
        RenameCase { "FreshCutsWhateverCharacters", false, "", "", "ParamPort", "rt" },
        RenameCase { "FreshParam", true, "", "", "kParam3", "3" },
        RenameCase { "TailOfOldNameFollows", false, "ParamPort", "Port", "ParamBaud", "Baud" },
        RenameCase { "PrefixLostKeepsCaption", false, "ParamPort", "Port", "BaudRate", "Port" },
        RenameCase { "CaptionNotAtTheEnd", false, "ParamPortX", "Port", "ParamBaud", "Port" },
        RenameCase { "CaptionIsTheWholeOldName", false, "Speed", "Speed", "Rate", "Speed" },
        RenameCase { "CaseIgnored", false, "PARAMPort", "port", "paramBaud", "Baud" },
        RenameCase { "ParamClassTail", true, "kParam7", "kParam7", "Speed", "7" },
        RenameCase { "CounterClassTailAnyCase", false, "X", "COUNTERx", "Y", "x" },
        RenameCase { "OtherClassTailStays", false, "X", "kParam7", "Y", "kParam7" },
        RenameCase { "NonAsciiCaseMatters", false, "PÄ", "ä", "PB", "ä" }),
    [](const auto &p) { return std::string(p.param.label); });
