#include "app/byte_panes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>


#include <random>
#include <string>
#include <vector>

using namespace porvik;

namespace {

// The lines of a byte stream as the text pane must show them: LF, CR and CR LF end a line.
std::vector<std::string> referenceLines(const std::string &s)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            ++i;
        if (s[i] == '\n' || s[i] == '\r')
            lines.emplace_back();
        else
            lines.back() += s[i];
    }
    return lines;
}

void expectLines(const ReceivedBytes &r, const std::string &all)
{
    const std::vector<std::string> expected = referenceLines(all);
    ASSERT_EQ(r.lineCount(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(r.lineText(i), expected[i]) << "line " << i;
    // The starts of many lines at once, as the text pane asks for its rows, across blocks.
    std::vector<uint64_t> starts;
    r.lines().lineStarts(0, expected.size() + 1, starts);
    ASSERT_EQ(starts.size(), expected.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        ASSERT_EQ(starts[i], r.lines().lineStart(i)) << "line " << i;
    uint64_t longest = 0;
    for (const auto &l : expected)
        longest = std::max<uint64_t>(longest, l.size());
    EXPECT_EQ(r.lines().maxLineLength(r.size()), longest);
}

std::string randomStream(std::size_t size, unsigned seed)
{
    // Mostly short lines, some long enough for multi-byte deltas, every kind of line break.
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < size) {
        const int kind = int(gen() % 10);
        const std::size_t len = kind == 0 ? gen() % 40000 : gen() % 90;
        for (std::size_t i = 0; i < len; ++i)
            s += char(gen() % 256);
        const char *breaks[] = { "\n", "\r", "\r\n", "\n\r", "\r\r", "" };
        s += breaks[gen() % 6];
    }
    return s;
}

struct Split
{
    const char *name;
    std::string data;
};

void PrintTo(const Split &split, std::ostream *os)
{
    *os << split.name;
}

class LineIndexSplits : public testing::TestWithParam<Split>
{
};

// The index must come out the same however the stream is cut into appends, also when a CR
// and its LF arrive in different polls.
TEST_P(LineIndexSplits, SameLinesWhateverTheAppendSizes)
{
    const std::string &data = GetParam().data;
    for (std::size_t piece : { std::size_t(1), std::size_t(2), std::size_t(255),
                               std::max<std::size_t>(1, data.size()) }) {
        ReceivedBytes r;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            r.append(std::string_view(data).substr(at, piece));
            if (data.size() <= 64) {
                ASSERT_NO_FATAL_FAILURE(expectLines(r, data.substr(0, at + piece)))
                    << "piece " << piece << " at " << at;
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectLines(r, data)) << "piece " << piece;
        EXPECT_EQ(r.text(), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LineIndexSplits,
                         testing::Values(Split { "Empty", "" }, Split { "OneLine", "Kissa" },
                                         Split { "TrailingLF", "Kissa\n" },
                                         Split { "CRLF", "ab\r\ncd\r\n" },
                                         Split { "LoneCR", "ab\rcd" }, Split { "CRCR", "ab\r\rcd" },
                                         Split { "LFCR", "ab\n\rcd" },
                                         Split { "OnlyBreaks", "\r\n\n\r\r\n\r" },
                                         Split { "ZeroBytes", std::string("a\0b\0\0\r\n\0", 8) },
                                         Split { "Random", randomStream(3000, 1) }),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(ReceivedBytes, LargeStreamAcrossChunksAndBlocks)
{
    // Chunks of the byte store, blocks of the line index and deltas of three bytes all crossed.
    const std::string data = randomStream(600000, 7);
    ReceivedBytes r;
    std::mt19937 gen(3);
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - at, gen() % 70000);
        r.append(std::string_view(data).substr(at, n));
        at += n;
    }
    EXPECT_EQ(r.size(), data.size());
    EXPECT_EQ(r.text(), data);
    expectLines(r, data);
}

TEST(ReceivedBytes, HexTextAndClear)
{
    ReceivedBytes r;
    r.append("Kissa");
    r.append(std::string("\0\r\n\xff", 4));
    EXPECT_EQ(r.hexText(), "4B 69 73 73 61 00 0D 0A FF ");
    r.clear();
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.lineCount(), 1u);
    EXPECT_EQ(r.hexText(), "");
    EXPECT_EQ(r.lines().maxLineLength(0), 0u);
    r.append("x\ny");
    EXPECT_EQ(r.lineText(0), "x");
    EXPECT_EQ(r.lineText(1), "y");
}

TEST(ReceivedBytes, MemoryStaysNearTheBytesHeld)
{
    // Device traffic: lines of a few dozen bytes.
    ReceivedBytes r;
    for (int i = 0; r.size() < 4'000'000; ++i)
        r.append("Kissa " + std::to_string(i) + " reply from the far end\r\n");
    EXPECT_LT(double(r.memoryHeld()) / double(r.size()), 1.2);

    // Even nothing but line breaks stays near twice the bytes.
    ReceivedBytes breaks;
    const std::string lf(1 << 16, '\n');
    while (breaks.size() < 4'000'000)
        breaks.append(lf);
    EXPECT_EQ(breaks.lineCount(), breaks.size() + 1);
    EXPECT_LT(double(breaks.memoryHeld()) / double(breaks.size()), 2.2);
}

// ---------------------------------------------------------------- the panes

class Panes : public testing::Test
{
protected:
    void SetUp() override
    {
        QFont face(QStringLiteral("Sans Serif"));
        face.setPixelSize(11);
        text.setFont(face);
        hex.setFont(face);
        text.setSource(&bytes);
        hex.setSource(&bytes);
        // A frame at the event loop's next turn, so that each append shows at once.
        text.setFrameInterval(0);
        hex.setFrameInterval(0);
        text.resize(300, 120);
        hex.resize(300, 120);
        text.show();
        hex.show();
        QApplication::processEvents();
    }
    void append(const std::string &data)
    {
        bytes.append(data);
        refresh();
    }
    void refresh()
    {
        text.refresh();
        hex.refresh();
        // The frame, then the paint it asked for.
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
    // Rightmost column with anything drawn on the text pane's background in the first row.
    int inkEnd()
    {
        QImage image(text.viewport()->size(), QImage::Format_RGB32);
        text.viewport()->render(&image);
        const QRgb background = qRgb(128, 255, 255);
        int last = -1;
        for (int y = 0; y < 14 && y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    last = std::max(last, x);
        return last;
    }
    QImage firstRow()
    {
        QImage image(text.viewport()->size(), QImage::Format_RGB32);
        text.viewport()->render(&image);
        return image.copy(0, 0, image.width(), 14);
    }

    ReceivedBytes bytes;
    TextPane text;
    HexPane hex;
};

TEST_F(Panes, ControlBytesAreDrawnVisiblyAndDistinctly)
{
    EXPECT_EQ(inkEnd(), -1);
    QImage previous;
    for (int b = 0; b < 256; ++b) {
        if (!TextPane::drawnAsBox(uint8_t(b)))
            continue;
        if (b == '\r' || b == '\n')
            continue;
        bytes.clear();
        append(std::string(1, char(b)));
        EXPECT_GT(inkEnd(), 0) << "byte " << b;
        const QImage row = firstRow();
        EXPECT_NE(row, previous) << "byte " << b << " looks like the one before";
        previous = row;
    }
}

TEST_F(Panes, TextAfterAZeroByteIsShown)
{
    append(std::string("A\0", 2));
    const int afterZero = inkEnd();
    bytes.clear();
    append(std::string("A\0BCD", 5));
    const int withTail = inkEnd();
    EXPECT_EQ(bytes.lineText(0), std::string("A\0BCD", 5));
    bytes.clear();
    append("ABCD");
    const int plain = inkEnd();
    EXPECT_GT(withTail, afterZero);
    EXPECT_GT(withTail, plain);
}

TEST_F(Panes, FollowTheEndUnlessScrolledAway)
{
    for (int i = 0; i < 200; ++i)
        append("line " + std::to_string(i) + "\r\n");
    auto lastTextTop = [&] {
        return bytes.lineCount() - uint64_t(text.visibleRows());
    };
    auto lastHexTop = [&] {
        return hex.rowCount() - uint64_t(hex.visibleRows());
    };
    EXPECT_EQ(text.firstVisibleLine(), lastTextTop());
    EXPECT_EQ(hex.firstVisibleRow(), lastHexTop());
    // The scroll bars catch up within half a second (and a bar that appears narrows the hex
    // pane's rows).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return uint64_t(text.verticalScrollBar()->maximum()) == lastTextTop()
                && uint64_t(hex.verticalScrollBar()->maximum()) == lastHexTop();
        },
        2000));
    EXPECT_EQ(hex.firstVisibleRow(), lastHexTop());
    EXPECT_EQ(text.verticalScrollBar()->value(), text.verticalScrollBar()->maximum());

    text.verticalScrollBar()->setValue(10);
    hex.verticalScrollBar()->setValue(3);
    append("more\r\n");
    EXPECT_EQ(text.firstVisibleLine(), 10u);
    EXPECT_EQ(hex.firstVisibleRow(), 3u);

    text.verticalScrollBar()->setValue(text.verticalScrollBar()->maximum());
    append("and more\r\n");
    EXPECT_EQ(text.firstVisibleLine(), bytes.lineCount() - uint64_t(text.visibleRows()));
}

// Counts the paints of a widget and keeps the area of the last one.
class PaintSpy : public QObject
{
public:
    explicit PaintSpy(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            last = static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }
    int paints = 0;
    QRegion last;
};

// What the window shows (its backing store, after the pane's partial repaints) against a whole
// fresh paint of the same rows, in the viewport only: the scroll bars repaint on their own
// time.
void expectShownAsPainted(BytePane &pane, const char *name)
{
    QApplication::sendPostedEvents(); // the paints already asked for
    const QRect view(pane.viewport()->mapTo(&pane, QPoint(0, 0)), pane.viewport()->size());
    const QImage shown = pane.screen()->grabWindow(pane.winId()).toImage().copy(view);
    const QImage painted = pane.grab(view).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              painted.convertToFormat(QImage::Format_RGB32))
        << name;
}

TEST_F(Panes, ScrollingByAppendedRowsMovesTheDrawnRowsAndDrawsOnlyTheNewOnes)
{
    std::mt19937 random(7);
    std::string line;
    for (int i = 0; i < 60; ++i)
        append("line " + std::to_string(i) + "\r\n");
    // Both scroll bars of the text pane shown, so that none comes or goes below.
    append(std::string(100, 'w') + "\n");
    QTest::qWait(600);
    ASSERT_TRUE(text.verticalScrollBar()->isVisible() && text.horizontalScrollBar()->isVisible());
    PaintSpy textPaints(text.viewport());
    PaintSpy hexPaints(hex.viewport());
    for (int i = 0; i < 40; ++i) {
        // Lines of every length, some longer than the pane, with control bytes among them.
        line.assign(random() % 70, 'x');
        for (char &c : line)
            c = char(random() % 4 == 0 ? random() % 32 + 1 : 'A' + random() % 26);
        append(line + "\n");
        textPaints.last = hexPaints.last = QRegion();
        append("tail " + std::to_string(i) + "\n");
        // A line more scrolls the text pane by one row: the last rows are drawn, not the whole
        // pane, and the hex pane draws the rows that the few bytes fill.
        EXPECT_LT(textPaints.last.boundingRect().height(), text.viewport()->height() / 2)
            << "append " << i;
        EXPECT_LT(hexPaints.last.boundingRect().height(), hex.viewport()->height() / 2)
            << "append " << i;
        expectShownAsPainted(text, "text");
        expectShownAsPainted(hex, "hex");
        if (HasFailure())
            break;
    }
    EXPECT_GT(textPaints.paints, 0);
}

// While bytes stream in (here every 2 ms) the panes repaint 10 times a second; when the stream
// pauses, its last bytes are drawn within 50 ms. A lone burst after a quiet spell is drawn at
// once.
TEST_F(Panes, RepaintTenTimesASecondWhileBytesStreamAndAtOnceWhenTheyPause)
{
    text.setFrameInterval(-1);
    hex.setFrameInterval(-1);
    PaintSpy textPaints(text.viewport());
    PaintSpy hexPaints(hex.viewport());
    QElapsedTimer clock;
    clock.start();
    int appends = 0;
    while (clock.elapsed() < 600) {
        append("line " + std::to_string(appends++) + "\r\n");
        QTest::qWait(2);
    }
    const qint64 elapsed = clock.elapsed();
    ASSERT_GT(appends, 60);
    EXPECT_LE(textPaints.paints, elapsed / 100 + 2);
    EXPECT_LE(hexPaints.paints, elapsed / 100 + 2);
    EXPECT_GE(textPaints.paints, 3) << "a stream must still look live";

    // The stream stops: the last line is on screen within 50 ms of its coming.
    const auto lastShown = [&] {
        return text.firstVisibleLine() + uint64_t(text.visibleRows()) == bytes.lineCount();
    };
    QElapsedTimer sinceLast;
    sinceLast.start();
    ASSERT_TRUE(QTest::qWaitFor(lastShown, 1000));
    const int painted = textPaints.paints;
    // 30 ms of pause and one frame; a streaming frame would come up to 100 ms after.
    EXPECT_LT(sinceLast.elapsed(), 80);
    expectShownAsPainted(text, "text");

    // After a quiet spell one burst is drawn at once, not a streaming frame later.
    QTest::qWait(150);
    append("after the pause\r\n");
    sinceLast.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return textPaints.paints > painted; }, 1000));
    EXPECT_LT(sinceLast.elapsed(), 50);
}

// An owner that hands bytes over every 33 ms, as a link does, is a stream though each hand-over
// comes more than a pause after the last: while it says more bytes are on their way the panes
// keep the streaming pace, and once it has none the last line shows at once.
TEST_F(Panes, HandOversFartherApartThanAPauseStreamWhileTheOwnerHasMoreOnTheWay)
{
    text.setFrameInterval(-1);
    hex.setFrameInterval(-1);
    bool onItsWay = true;
    text.setMoreOnItsWay([&] { return onItsWay; });
    hex.setMoreOnItsWay([&] { return onItsWay; });
    PaintSpy textPaints(text.viewport());
    PaintSpy hexPaints(hex.viewport());
    QElapsedTimer clock;
    clock.start();
    int appends = 0;
    while (clock.elapsed() < 800) {
        append("line " + std::to_string(appends++) + "\r\n");
        QTest::qWait(33);
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(textPaints.paints, elapsed / 100 + 2) << "a paint at every hand-over";
    EXPECT_LE(hexPaints.paints, elapsed / 100 + 2);
    EXPECT_GE(textPaints.paints, 3) << "a stream must still look live";

    onItsWay = false;
    append("the last line\r\n");
    QElapsedTimer sinceLast;
    sinceLast.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text.firstVisibleLine() + uint64_t(text.visibleRows()) == bytes.lineCount(); },
        1000));
    // A pause and at most the shortest frame.
    EXPECT_LT(sinceLast.elapsed(), 50);
    expectShownAsPainted(text, "text");
}

TEST_F(Panes, HexRowsWrapAtTheBlanksAndFollowTheWidth)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += char(i * 7);
    append(data);
    const int wide = hex.columns();
    ASSERT_GT(wide, 3);
    std::string joined;
    for (uint64_t row = 0; row < hex.rowCount(); ++row) {
        const std::string r = hex.rowText(row);
        EXPECT_EQ(r.size(), row + 1 < hex.rowCount() ? std::size_t(wide) * 3 : r.size());
        joined += r;
    }
    EXPECT_EQ(joined, bytes.hexText());

    hex.resize(150, 120);
    QApplication::processEvents();
    EXPECT_LT(hex.columns(), wide);
    EXPECT_EQ(hex.rowCount(), (1000 + uint64_t(hex.columns()) - 1) / uint64_t(hex.columns()));
    EXPECT_EQ(hex.firstVisibleRow() + uint64_t(hex.verticalScrollBar()->pageStep()),
              hex.rowCount());
}

TEST_F(Panes, ClearEmptiesBothPanes)
{
    for (int i = 0; i < 100; ++i)
        append("Kissa\r\n");
    bytes.clear();
    refresh();
    EXPECT_EQ(hex.rowCount(), 0u);
    EXPECT_EQ(text.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(hex.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(inkEnd(), -1);
    append("Kissa");
    EXPECT_EQ(hex.rowText(0), "4B 69 73 73 61 ");
    EXPECT_GT(inkEnd(), 0);
}

} // namespace
