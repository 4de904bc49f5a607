/*
 * Checks the fixed English messages of the error types, the rule that an error box text ends in
 * exactly one full stop, how a separator code point is mapped to one byte with a fallback, and
 * that ScopedSeparators puts the previous pair back.
 */
#include "platform/errors.h"
#include "platform/locale.h"

#include <gtest/gtest.h>

using namespace porvik;

TEST(Errors, MessagesAreTheProgramsOwn)
{
    EXPECT_EQ(ConvertError::invalidInteger("$0g").message(), "'$0g' is not a valid integer value");
    EXPECT_EQ(SettingsWriteError::unableToWrite("./porvik.ini").message(),
              "Unable to write to ./porvik.ini");
    EXPECT_STREQ(InvalidOperation().what(), "Invalid floating point operation");
    EXPECT_STREQ(RangeError().what(), "Range check error");
    EXPECT_STREQ(OverflowError().what(), "Floating point overflow");
}

// A full stop is added only when the text lacks one, so an empty text becomes ".".
TEST(Errors, BoxTextEndsWithOneFullStop)
{
    EXPECT_EQ(errorBoxText("'$0g' is not a valid integer value"),
              "'$0g' is not a valid integer value.");
    EXPECT_EQ(errorBoxText("Done."), "Done.");
    EXPECT_EQ(errorBoxText(""), ".");
}

// The second argument is the fallback: U+202F maps to the no-break space byte, while a code point
// with no such byte, or zero, yields the fallback.
TEST(LocaleSeparators, CodePointsMapToOneLatin1Byte)
{
    EXPECT_EQ(separatorByte(U'.', ','), '.');
    EXPECT_EQ(separatorByte(U'\u00A0', ','), '\xA0');
    EXPECT_EQ(separatorByte(U'\u202F', ','), '\xA0');   // narrow no-break space
    EXPECT_EQ(separatorByte(U'\u066B', '.'), '.');      // Arabic decimal separator: no byte
    EXPECT_EQ(separatorByte(0, ','), ',');
}

TEST(LocaleSeparators, ScopedSeparatorsRestoreThePreviousPair)
{
    const char dec = decimalSeparator();
    const char thou = thousandSeparator();
    {
        ScopedSeparators s(',', '\xA0');
        EXPECT_EQ(decimalSeparator(), ',');
        EXPECT_EQ(thousandSeparator(), '\xA0');
    }
    EXPECT_EQ(decimalSeparator(), dec);
    EXPECT_EQ(thousandSeparator(), thou);
}
