// PARMRK decoding: marks land on the byte they hit, data 0xFF survives, and a chunk may end
// anywhere inside a mark.
#include "monitor/line_marks.h"
#include "support/bytes_of.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace porvik {
namespace {

using test::bytesOf;

struct ParmrkCase
{
    const char *name;
    std::string raw; // as the terminal layer delivers it
    MarkedBytes decoded;
};

void PrintTo(const ParmrkCase &c, std::ostream *os)
{
    *os << c.name;
}

class Parmrk : public ::testing::TestWithParam<ParmrkCase>
{
};

TEST_P(Parmrk, DecodesWhole)
{
    ParmrkDecoder decoder;
    MarkedBytes out;
    decoder.decode(GetParam().raw, out);
    EXPECT_EQ(out, GetParam().decoded);
    EXPECT_FALSE(decoder.pending());
}

// Every cut of the raw stream into two reads, and one byte a read, decode the same.
TEST_P(Parmrk, DecodesTheSameAtEveryChunkBoundary)
{
    const std::string &raw = GetParam().raw;
    for (std::size_t cut = 0; cut <= raw.size(); ++cut) {
        ParmrkDecoder decoder;
        MarkedBytes out;
        decoder.decode(std::string_view(raw).substr(0, cut), out);
        decoder.decode(std::string_view(raw).substr(cut), out);
        EXPECT_EQ(out, GetParam().decoded) << "cut at " << cut;
    }
    ParmrkDecoder decoder;
    MarkedBytes out;
    for (const char c : raw)
        decoder.decode(std::string_view(&c, 1), out);
    EXPECT_EQ(out, GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, Parmrk,
    ::testing::Values(
        ParmrkCase { "Plain", bytesOf({ 1, 3, 0, 0x0A }), { bytesOf({ 1, 3, 0, 0x0A }), {} } },
        ParmrkCase { "DoubledFf",
                     bytesOf({ 0xFF, 0xFF, 0x01, 0xFF, 0xFF }),
                     { bytesOf({ 0xFF, 0x01, 0xFF }), {} } },
        ParmrkCase { "ErrorOnAByte",
                     bytesOf({ 0x11, 0xFF, 0x00, 0x42, 0x13 }),
                     { bytesOf({ 0x11, 0x42, 0x13 }), { { 1, LineMark::Error } } } },
        ParmrkCase { "ErrorOnAnFf",
                     bytesOf({ 0xFF, 0x00, 0xFF, 0x07 }),
                     { bytesOf({ 0xFF, 0x07 }), { { 0, LineMark::Error } } } },
        ParmrkCase { "Break",
                     bytesOf({ 0x01, 0xFF, 0x00, 0x00, 0x02 }),
                     { bytesOf({ 0x01, 0x00, 0x02 }), { { 1, LineMark::Break } } } },
        ParmrkCase {
            "MarksBackToBackAndData",
            bytesOf({ 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x55, 0xFF, 0xFF, 0xFF, 0x00, 0xFF }),
            { bytesOf({ 0x00, 0x55, 0xFF, 0xFF }),
              { { 0, LineMark::Break }, { 1, LineMark::Error }, { 3, LineMark::Error } } } },
        // Not written by the terminal layer: kept as data rather than lost.
        ParmrkCase { "StrayFf", bytesOf({ 0xFF, 0x41 }), { bytesOf({ 0xFF, 0x41 }), {} } }),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Parmrk, OffsetsCountFromTheBytesAlreadyThere)
{
    ParmrkDecoder decoder;
    MarkedBytes out;
    decoder.decode(bytesOf({ 1, 2, 0xFF }), out);
    EXPECT_TRUE(decoder.pending());
    decoder.decode(bytesOf({ 0x00 }), out);
    decoder.decode(bytesOf({ 0x33, 4 }), out);
    EXPECT_EQ(out.bytes, bytesOf({ 1, 2, 0x33, 4 }));
    ASSERT_EQ(out.marks.size(), 1u);
    EXPECT_EQ(out.marks[0].offset, 2u);
}

} // namespace
} // namespace porvik
