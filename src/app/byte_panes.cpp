#include "app/byte_panes.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <string_view>

namespace porvik {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kMargin = 2;

int clampToInt(uint64_t value)
{
    return value > uint64_t(INT_MAX) ? INT_MAX : int(value);
}

void appendHex(std::string &out, uint8_t byte)
{
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
    out += ' ';
}

} // namespace

// ---------------------------------------------------------------- TextPane

TextPane::TextPane(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, QColor(128, 255, 255));
    pal.setColor(QPalette::Window, QColor(128, 255, 255));
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(false);
    measure();
    updateRanges(true);
}

void TextPane::setSource(const ReceivedBytes *source)
{
    m_source = source;
    updateRanges(true);
    viewport()->update();
}

bool TextPane::drawnAsBox(uint8_t byte)
{
    return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0) || byte == 0xAD;
}

void TextPane::measure()
{
    QFont text = font();
    text.setKerning(false);
    const QFontMetrics fm(text);
    m_lineHeight = std::max(1, fm.height());
    m_boxFont = text;
    if (text.pixelSize() > 0)
        m_boxFont.setPixelSize(std::max(6, text.pixelSize() * 3 / 4));
    else
        m_boxFont.setPointSizeF(std::max(5.0, text.pointSizeF() * 0.75));
    const QFontMetrics boxFm(m_boxFont);
    int digit = 0;
    for (char c : std::string_view(kHexDigits, 16))
        digit = std::max(digit, boxFm.horizontalAdvance(QChar(c)));
    const int box = 2 * digit + 4;
    int sum = 0;
    int printable = 0;
    for (int b = 0; b < 256; ++b) {
        if (drawnAsBox(uint8_t(b))) {
            m_charWidth[b] = box;
        } else {
            m_charWidth[b] = std::max(1, fm.horizontalAdvance(QChar(b)));
            sum += m_charWidth[b];
            ++printable;
        }
    }
    m_averageWidth = std::max(1, sum / printable);
}

int TextPane::visibleRows() const
{
    return std::max(1, viewport()->height() / m_lineHeight);
}

uint64_t TextPane::firstVisibleLine() const
{
    return uint64_t(verticalScrollBar()->value());
}

void TextPane::updateRanges(bool followEnd)
{
    const uint64_t lines = m_source ? m_source->lineCount() : 1;
    const int rows = visibleRows();
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, clampToInt(lines > uint64_t(rows) ? lines - rows : 0));
    v->setPageStep(rows);
    v->setSingleStep(1);
    if (followEnd)
        v->setValue(v->maximum());

    // Sideways by columns: far enough that the last character of the longest line can be the
    // first one shown.
    const uint64_t longest = m_source ? m_source->lines().maxLineLength(m_source->size()) : 0;
    const int columns = std::max(1, viewport()->width() / m_averageWidth);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, clampToInt(longest > uint64_t(columns) ? longest - 1 : 0));
    h->setPageStep(columns);
    h->setSingleStep(1);
}

void TextPane::refresh()
{
    const QScrollBar *v = verticalScrollBar();
    updateRanges(v->value() >= v->maximum());
    viewport()->update();
}

void TextPane::resizeEvent(QResizeEvent *event)
{
    const QScrollBar *v = verticalScrollBar();
    const bool atEnd = v->value() >= v->maximum();
    QAbstractScrollArea::resizeEvent(event);
    updateRanges(atEnd);
}

void TextPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measure();
        refresh();
    }
}

void TextPane::scrollContentsBy(int, int)
{
    // Rows and columns are laid out afresh from the scroll values on every paint.
    viewport()->update();
}

void TextPane::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), QColor(128, 255, 255));
    if (!m_source)
        return;
    QFont text = font();
    text.setKerning(false);
    painter.setFont(text);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(text);
    const int ascent = fm.ascent();
    const int width = viewport()->width();
    const int rows = viewport()->height() / m_lineHeight + 1;
    const uint64_t first = firstVisibleLine();
    const uint64_t column = uint64_t(horizontalScrollBar()->value());
    const ChunkedBytes &bytes = m_source->bytes();
    const uint64_t total = bytes.size();

    // One start more than rows: the next line's start gives this line's end.
    m_source->lines().lineStarts(first, std::size_t(rows) + 1, m_starts);
    QString run;
    for (int i = 0; i < rows && std::size_t(i) < m_starts.size(); ++i) {
        const uint64_t start = m_starts[i];
        uint64_t end = total;
        if (std::size_t(i) + 1 < m_starts.size()) {
            const uint64_t next = m_starts[i + 1];
            end = next - 1;
            if (bytes[next - 1] == '\n' && next >= start + 2 && bytes[next - 2] == '\r')
                end = next - 2;
        }
        const int top = i * m_lineHeight;
        int x = kMargin;
        int runX = x;
        run.clear();
        auto flush = [&] {
            if (!run.isEmpty())
                painter.drawText(QPoint(runX, top + ascent), run);
            run.clear();
        };
        for (uint64_t p = start + column; p < end && x < width; ++p) {
            const uint8_t b = bytes[p];
            if (drawnAsBox(b)) {
                flush();
                const QRect box(x + 1, top + 1, m_charWidth[b] - 2, m_lineHeight - 2);
                painter.drawRect(box.adjusted(0, 0, -1, -1));
                painter.setFont(m_boxFont);
                const char hex[2] = { kHexDigits[b >> 4], kHexDigits[b & 15] };
                painter.drawText(box, Qt::AlignCenter, QString::fromLatin1(hex, 2));
                painter.setFont(text);
                x += m_charWidth[b];
                runX = x;
            } else {
                run += QChar(b);
                x += m_charWidth[b];
            }
        }
        flush();
    }
}

// ---------------------------------------------------------------- HexPane

HexPane::HexPane(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    measure();
    updateRanges(true);
}

void HexPane::setSource(const ReceivedBytes *source)
{
    m_source = source;
    updateRanges(true);
    viewport()->update();
}

void HexPane::measure()
{
    const QFontMetrics fm(font());
    m_lineHeight = std::max(1, fm.height());
    int digit = 0;
    for (char c : std::string_view(kHexDigits, 16))
        digit = std::max(digit, fm.horizontalAdvance(QChar(c)));
    m_cellWidth = std::max(1, 2 * digit + fm.horizontalAdvance(QChar(' ')));
}

uint64_t HexPane::rowCount() const
{
    const uint64_t size = m_source ? m_source->size() : 0;
    return (size + uint64_t(m_columns) - 1) / uint64_t(m_columns);
}

uint64_t HexPane::firstVisibleRow() const
{
    return uint64_t(verticalScrollBar()->value());
}

std::string HexPane::rowText(uint64_t row) const
{
    std::string out;
    if (!m_source)
        return out;
    const ChunkedBytes &bytes = m_source->bytes();
    const uint64_t first = row * uint64_t(m_columns);
    const uint64_t end = std::min(bytes.size(), first + uint64_t(m_columns));
    for (uint64_t p = first; p < end; ++p)
        appendHex(out, bytes[p]);
    return out;
}

void HexPane::updateRanges(bool followEnd)
{
    QScrollBar *v = verticalScrollBar();
    const uint64_t firstByte = uint64_t(v->value()) * uint64_t(m_columns);
    m_columns = std::max(1, (viewport()->width() - 2 * kMargin) / m_cellWidth);
    const uint64_t rows = rowCount();
    const int fit = std::max(1, viewport()->height() / m_lineHeight);
    v->setRange(0, clampToInt(rows > uint64_t(fit) ? rows - fit : 0));
    v->setPageStep(fit);
    v->setSingleStep(1);
    // Keep the first byte shown in view when the row width changes.
    v->setValue(followEnd ? v->maximum() : clampToInt(firstByte / uint64_t(m_columns)));
}

void HexPane::refresh()
{
    const QScrollBar *v = verticalScrollBar();
    updateRanges(v->value() >= v->maximum());
    viewport()->update();
}

void HexPane::resizeEvent(QResizeEvent *event)
{
    const QScrollBar *v = verticalScrollBar();
    const bool atEnd = v->value() >= v->maximum();
    QAbstractScrollArea::resizeEvent(event);
    updateRanges(atEnd);
}

void HexPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measure();
        refresh();
    }
}

void HexPane::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Button));
    if (!m_source)
        return;
    painter.setPen(palette().color(QPalette::ButtonText));
    const QFontMetrics fm(font());
    const int rows = viewport()->height() / m_lineHeight + 1;
    const uint64_t first = firstVisibleRow();
    const uint64_t total = rowCount();
    for (int i = 0; i < rows && first + uint64_t(i) < total; ++i) {
        const std::string text = rowText(first + uint64_t(i));
        painter.drawText(QPoint(kMargin, i * m_lineHeight + fm.ascent()),
                         QString::fromLatin1(text.data(), qsizetype(text.size())));
    }
}

} // namespace porvik
