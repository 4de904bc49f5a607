#include "app/byte_panes.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <string_view>

namespace porvik {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kMargin = 2;
// Every frame costs the window system about the same however little changed (with Qt on X11
// about a quarter of a millisecond to begin a paint and to flush it), so the panes repaint at most
// 30 times a second, or at the screen's rate where that is lower.
constexpr int kShortestFrameMs = 33;
// While bytes stream in, each frame uploads both panes whole to the X server (at 25 kB/s more
// rows come in a frame than a pane shows), and nobody reads faster than this anyway: 10 frames a
// second look live. A stream that pauses this long is drawn at once, so its last byte shows
// within a pause plus a frame after its hand-over.
constexpr int kStreamingFrameMs = 100;
constexpr int kPauseMs = 15;
// A stream whose owner still has bytes on the way is looked at again after this; its next
// hand-over (a link's come about every 33 ms) starts the pause afresh before.
constexpr int kOnItsWayMs = 25;
// How long a scroll bar that the pane moves waits before it repaints, and the scroll ranges of a
// pane that follows the end before they catch up.
constexpr int kScrollBarMs = 500;

int clampToInt(uint64_t value)
{
    return value > uint64_t(INT_MAX) ? INT_MAX : int(value);
}

} // namespace

// A scroll bar that, while its pane moves it to follow arriving bytes, repaints on a slow
// timer rather than at every move: drawing a scroll bar costs more than the rows it scrolls
// (its gradients are filled through Qt's thread pool), and the thumb of a bar that follows the
// end hardly moves. What the user does to it shows at once.
class PaneScrollBar : public QScrollBar
{
public:
    PaneScrollBar(Qt::Orientation orientation, QWidget *parent)
        : QScrollBar(orientation, parent)
    {
        m_repaint.setSingleShot(true);
        m_repaint.setInterval(kScrollBarMs);
        connect(&m_repaint, &QTimer::timeout, this, [this] { update(); });
    }
    void setQuiet(bool quiet) { m_quiet = quiet; }

protected:
    void sliderChange(SliderChange change) override
    {
        if (!m_quiet || isSliderDown()) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (!m_repaint.isActive())
            m_repaint.start();
    }

private:
    QTimer m_repaint;
    bool m_quiet = false;
};

// ---------------------------------------------------------------- BytePane

BytePane::BytePane(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_vertical(new PaneScrollBar(Qt::Vertical, this))
    , m_horizontal(new PaneScrollBar(Qt::Horizontal, this))
{
    setVerticalScrollBar(m_vertical);
    setHorizontalScrollBar(m_horizontal);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    // Every paint covers what it was asked for, so Qt need not clear it first, and scrolling
    // may move the pixels already drawn.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &BytePane::frame);
    m_sinceFrame.start();
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, &BytePane::pauseLooked);
    m_rangesTimer.setSingleShot(true);
    connect(&m_rangesTimer, &QTimer::timeout, this, [this] { updateRanges(atEnd()); });
    m_sinceRanges.start();
}

void BytePane::setSource(const ReceivedBytes *source)
{
    m_source = source;
    m_seenBytes = source ? source->size() : 0;
    updateRanges(true);
    repaintAll();
}

void BytePane::setFrameInterval(int milliseconds)
{
    m_frameInterval = milliseconds;
}

void BytePane::buildCells(const std::array<int, 256> &widths, int lineHeight,
                          const QColor &background, const ByteCells::CellPainter &paint)
{
    m_lineHeight = std::max(1, lineHeight);
    m_cellsRatio = viewport()->devicePixelRatioF();
    m_cells.build(widths, m_lineHeight, m_cellsRatio, background, paint);
    m_canvas = QImage();
}

int BytePane::visibleRows() const
{
    return std::max(1, viewport()->height() / m_lineHeight);
}

bool BytePane::atEnd() const
{
    return m_vertical->value() >= m_vertical->maximum();
}

void BytePane::updateRanges(bool follow)
{
    m_sinceRanges.restart();
    // Moves made here are the pane's own: the frame that follows shows them.
    const bool wasQuiet = m_quiet;
    m_quiet = true;
    m_vertical->setQuiet(true);
    m_horizontal->setQuiet(true);
    const uint64_t count = rows();
    const int fit = visibleRows();
    m_vertical->setRange(0, clampToInt(count > uint64_t(fit) ? count - fit : 0));
    m_vertical->setPageStep(fit);
    m_vertical->setSingleStep(1);
    if (follow)
        m_vertical->setValue(m_vertical->maximum());
    updateSideways();
    m_quiet = wasQuiet;
    m_vertical->setQuiet(wasQuiet);
    m_horizontal->setQuiet(wasQuiet);
}

void BytePane::refresh()
{
    const uint64_t size = m_source ? m_source->size() : 0;
    if (size < m_seenBytes)
        m_repaintAll = true; // cleared: nothing drawn can stay
    m_seenBytes = size;
    scheduleFrame();
}

int BytePane::shortestFrameMs() const
{
    if (m_frameInterval >= 0)
        return m_frameInterval;
    const qreal hertz = screen() ? screen()->refreshRate() : 60;
    return std::max(kShortestFrameMs, int(1000 / (hertz >= 1 ? hertz : 60)));
}

void BytePane::scheduleFrame()
{
    // Bytes that come while the last ones came less than a pause ago are a stream, unless the
    // owner knows the line has rested since: then these are the stream's last, shown now.
    const bool rested = m_frameInterval < 0 && m_moreOnItsWay && !m_moreOnItsWay();
    const bool streaming = m_frameInterval < 0 && m_pauseTimer.isActive() && !rested;
    if (m_frameInterval < 0) {
        m_pauseTimer.start(kPauseMs);
        m_lookedOnItsWay = false;
    }
    if (m_frameTimer.isActive()) {
        if (rested)
            streamPaused();
        return;
    }
    const int interval = streaming ? kStreamingFrameMs : shortestFrameMs();
    m_frameTimer.start(int(std::max<qint64>(0, interval - m_sinceFrame.elapsed())));
}

void BytePane::pauseLooked()
{
    if (!m_lookedOnItsWay && m_moreOnItsWay && m_moreOnItsWay()) {
        m_lookedOnItsWay = true;
        m_pauseTimer.start(kOnItsWayMs);
        return;
    }
    streamPaused();
}

void BytePane::streamPaused()
{
    // The frame the stream was waiting for comes now, as soon as the screen's pace allows; an
    // owner that knows the line rests has it at once, as one frame more is all it costs.
    if (!m_frameTimer.isActive())
        return;
    const int floor = m_moreOnItsWay ? 0 : shortestFrameMs();
    m_frameTimer.start(int(std::max<qint64>(0, floor - m_sinceFrame.elapsed())));
}

void BytePane::frame()
{
    m_sinceFrame.restart();
    // A pane that follows the end shows the last rows, and its scroll bars catch up on a slower
    // time: a change of range costs a layout of the pane.
    const bool follow = atEnd();
    uint64_t top;
    if (follow && !m_repaintAll && !m_sinceRanges.hasExpired(kScrollBarMs)) {
        const uint64_t count = rows();
        const uint64_t fit = uint64_t(visibleRows());
        top = count > fit ? count - fit : 0;
        if (!m_rangesTimer.isActive())
            m_rangesTimer.start(int(kScrollBarMs - m_sinceRanges.elapsed()));
    } else {
        m_rangesTimer.stop();
        updateRanges(follow);
        top = uint64_t(m_vertical->value());
    }
    QWidget *view = viewport();
    const int shown = view->height() / m_lineHeight + 1; // the last one perhaps in part
    if (!m_repaintAll) {
        const uint64_t changed = firstChangedRow(m_shownBytes, m_shownRows);
        if (top != m_shownTop) {
            // Rows that only moved up keep their pixels; the ones that come into view and the
            // ones that changed are drawn.
            if (top > m_shownTop && top - m_shownTop < uint64_t(shown))
                view->scroll(0, -int(top - m_shownTop) * m_lineHeight);
            else
                m_repaintAll = true;
        }
        if (!m_repaintAll && changed < top + uint64_t(shown)) {
            const int y = changed <= top ? 0 : int(changed - top) * m_lineHeight;
            view->update(0, y, view->width(), view->height() - y);
        }
    }
    if (m_repaintAll)
        view->update();
    m_repaintAll = false;
    m_shownTop = top;
    m_shownBytes = m_source ? m_source->size() : 0;
    m_shownRows = rows();
}

void BytePane::repaintAll()
{
    m_repaintAll = false;
    m_shownTop = uint64_t(m_vertical->value());
    m_shownBytes = m_source ? m_source->size() : 0;
    m_shownRows = rows();
    viewport()->update();
}

PixelArea BytePane::windowPixels(QPainter &painter) const
{
    // With Qt's raster painting the paint lands in the window's own image; composing the rows
    // right there saves drawing them a second time. Only where one logical pixel is one pixel of
    // a 32-bit image, and only within the viewport, which nothing overlaps.
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return {};
    const QTransform toDevice = painter.deviceTransform();
    auto *image = static_cast<QImage *>(device);
    if (toDevice.type() > QTransform::TxTranslate
        || (image->format() != QImage::Format_RGB32
            && image->format() != QImage::Format_ARGB32_Premultiplied))
        return {};
    const QPoint origin(qRound(toDevice.dx()), qRound(toDevice.dy()));
    const QRect inImage = QRect(origin, viewport()->size()) & image->rect();
    if (inImage.topLeft() != origin)
        return {};
    PixelArea area;
    area.stride = image->bytesPerLine() / qsizetype(sizeof(uint32_t));
    // The painter writes through the same pointer; constBits keeps the image from detaching.
    area.pixels = reinterpret_cast<uint32_t *>(const_cast<uchar *>(image->constBits()))
        + qsizetype(origin.y()) * area.stride + origin.x();
    area.width = inImage.width();
    area.height = inImage.height();
    return area;
}

void BytePane::paintEvent(QPaintEvent *event)
{
    QWidget *view = viewport();
    const qreal ratio = view->devicePixelRatioF();
    if (ratio != m_cellsRatio)
        measure();
    const QRect area = event->rect() & view->rect();
    if (area.isEmpty())
        return;
    QPainter painter(view);
    PixelArea pixels = windowPixels(painter);
    const bool direct = pixels.pixels != nullptr;
    if (!direct) {
        // Whole rows, enough for the viewport's last one, which may show in part.
        const QSize size
            = QSize(view->width(), (view->height() / m_lineHeight + 1) * m_lineHeight) * ratio;
        if (m_canvas.size() != size) {
            m_canvas = QImage(size, QImage::Format_RGB32);
            m_canvas.setDevicePixelRatio(ratio);
        }
        pixels.pixels = reinterpret_cast<uint32_t *>(m_canvas.bits());
        pixels.stride = m_canvas.bytesPerLine() / qsizetype(sizeof(uint32_t));
        pixels.width = m_canvas.width();
        pixels.height = m_canvas.height();
    }

    // The rows of the last frame; bytes that came since show in the rows they extend.
    const int first = area.top() / m_lineHeight;
    const int count = area.bottom() / m_lineHeight - first + 1;
    const uint64_t total = rows();
    const uint64_t from = m_shownTop + uint64_t(first);
    const int filled = from < total ? int(std::min<uint64_t>(uint64_t(count), total - from)) : 0;
    if (filled > 0)
        composeRows(pixels, from, first * m_lineHeight, filled);
    for (int i = filled; i < count; ++i) {
        m_cells.startRow(pixels, (first + i) * m_lineHeight);
        m_cells.endRow();
    }
    if (!direct) {
        const int y = first * m_lineHeight;
        const int height = count * m_lineHeight;
        painter.drawImage(QPoint(0, y), m_canvas,
                          QRectF(0, y * ratio, m_canvas.width(), height * ratio).toAlignedRect());
    }
}

void BytePane::resizeEvent(QResizeEvent *event)
{
    const bool follow = atEnd();
    QAbstractScrollArea::resizeEvent(event);
    updateRanges(follow);
    repaintAll();
}

void BytePane::scrollContentsBy(int dx, int)
{
    if (m_quiet) {
        if (dx != 0)
            m_repaintAll = true;
        return;
    }
    // Moved by the user: rows and columns are laid out afresh from the scroll values.
    repaintAll();
}

// ---------------------------------------------------------------- TextPane

namespace {

const QColor kTextBackground(128, 255, 255);

} // namespace

TextPane::TextPane(QWidget *parent)
    : BytePane(parent)
{
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, kTextBackground);
    pal.setColor(QPalette::Window, kTextBackground);
    viewport()->setPalette(pal);
    measure();
    updateRanges(true);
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
    QFont boxFont = text;
    if (text.pixelSize() > 0)
        boxFont.setPixelSize(std::max(6, text.pixelSize() * 3 / 4));
    else
        boxFont.setPointSizeF(std::max(5.0, text.pointSizeF() * 0.75));
    const QFontMetrics boxFm(boxFont);
    int digit = 0;
    for (char c : std::string_view(kHexDigits, 16))
        digit = std::max(digit, boxFm.horizontalAdvance(QChar(c)));
    const int box = 2 * digit + 4;

    std::array<int, 256> widths {};
    int sum = 0;
    int printable = 0;
    for (int b = 0; b < 256; ++b) {
        if (drawnAsBox(uint8_t(b))) {
            widths[b] = box;
        } else {
            widths[b] = std::max(1, fm.horizontalAdvance(QChar(b)));
            sum += widths[b];
            ++printable;
        }
    }
    m_averageWidth = std::max(1, sum / printable);

    const QColor ink = palette().color(QPalette::WindowText);
    const int ascent = fm.ascent();
    buildCells(widths, fm.height(), kTextBackground,
               [&](QPainter &painter, uint8_t b, const QRect &cell) {
                   painter.setPen(ink);
                   if (!drawnAsBox(b)) {
                       painter.setFont(text);
                       painter.drawText(QPoint(0, ascent), QString(QChar(b)));
                       return;
                   }
                   const QRect frame = cell.adjusted(1, 1, -1, -1);
                   painter.drawRect(frame.adjusted(0, 0, -1, -1));
                   painter.setFont(boxFont);
                   const char hex[2] = { kHexDigits[b >> 4], kHexDigits[b & 15] };
                   painter.drawText(frame, Qt::AlignCenter, QString::fromLatin1(hex, 2));
               });
}

uint64_t TextPane::firstVisibleLine() const
{
    return shownTop();
}

uint64_t TextPane::rowCount() const
{
    return source()->lineCount();
}

uint64_t TextPane::firstChangedRow(uint64_t, uint64_t rows) const
{
    // The last line can still grow; the ones before it have ended.
    return rows > 0 ? rows - 1 : 0;
}

void TextPane::updateSideways()
{
    // Sideways by columns: far enough that the last character of the longest line can be the
    // first one shown.
    const uint64_t longest = source() ? source()->lines().maxLineLength(source()->size()) : 0;
    const int columns = std::max(1, viewport()->width() / m_averageWidth);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, clampToInt(longest > uint64_t(columns) ? longest - 1 : 0));
    h->setPageStep(columns);
    h->setSingleStep(1);
}

void TextPane::changeEvent(QEvent *event)
{
    BytePane::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        measure();
        updateRanges(atEnd());
        repaintAll();
    }
}

void TextPane::composeRows(const PixelArea &area, uint64_t first, int y, int count)
{
    ByteCells &row = cells();
    const uint64_t column = uint64_t(horizontalScrollBar()->value());
    const ChunkedBytes &bytes = source()->bytes();
    const uint64_t total = bytes.size();

    // One start more than rows: the next line's start gives this line's end.
    source()->lines().lineStarts(first, std::size_t(count) + 1, m_starts);
    for (int i = 0; i < count; ++i) {
        row.startRow(area, y + i * lineHeight());
        if (std::size_t(i) < m_starts.size()) {
            const uint64_t start = m_starts[i];
            uint64_t end = total;
            if (std::size_t(i) + 1 < m_starts.size()) {
                const uint64_t next = m_starts[i + 1];
                end = next - 1;
                if (bytes[next - 1] == '\n' && next >= start + 2 && bytes[next - 2] == '\r')
                    end = next - 2;
            }
            row.skip(kMargin);
            for (uint64_t p = start + column; p < end && row.put(bytes[p]); ++p) { }
        }
        row.endRow();
    }
}

// ---------------------------------------------------------------- HexPane

HexPane::HexPane(QWidget *parent)
    : BytePane(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    measure();
    updateColumns();
    updateRanges(true);
}

void HexPane::measure()
{
    const QFont face = font();
    const QFontMetrics fm(face);
    int digit = 0;
    for (char c : std::string_view(kHexDigits, 16))
        digit = std::max(digit, fm.horizontalAdvance(QChar(c)));
    m_cellWidth = std::max(1, 2 * digit + fm.horizontalAdvance(QChar(' ')));
    std::array<int, 256> widths {};
    widths.fill(m_cellWidth);

    // A cell is the byte's two digits as the dump writes them, and the blank after them.
    const QColor ink = palette().color(QPalette::ButtonText);
    const int ascent = fm.ascent();
    buildCells(widths, fm.height(), palette().color(QPalette::Button),
               [&](QPainter &painter, uint8_t b, const QRect &) {
                   painter.setPen(ink);
                   painter.setFont(face);
                   const char hex[2] = { kHexDigits[b >> 4], kHexDigits[b & 15] };
                   painter.drawText(QPoint(0, ascent), QString::fromLatin1(hex, 2));
               });
}

void HexPane::updateColumns()
{
    m_columns = std::max(1, (viewport()->width() - 2 * kMargin) / m_cellWidth);
}

uint64_t HexPane::rowCount() const
{
    const uint64_t size = source() ? source()->size() : 0;
    return (size + uint64_t(m_columns) - 1) / uint64_t(m_columns);
}

uint64_t HexPane::firstVisibleRow() const
{
    return shownTop();
}

uint64_t HexPane::firstChangedRow(uint64_t bytes, uint64_t) const
{
    // The row that held the last byte can fill up; the rows before it are full.
    return bytes / uint64_t(m_columns);
}

std::string HexPane::rowText(uint64_t row) const
{
    std::string out;
    if (!source())
        return out;
    const ChunkedBytes &bytes = source()->bytes();
    const uint64_t first = row * uint64_t(m_columns);
    const uint64_t end = std::min(bytes.size(), first + uint64_t(m_columns));
    for (uint64_t p = first; p < end; ++p) {
        out += kHexDigits[bytes[p] >> 4];
        out += kHexDigits[bytes[p] & 15];
        out += ' ';
    }
    return out;
}

void HexPane::resizeEvent(QResizeEvent *event)
{
    const bool follow = atEnd();
    const uint64_t firstByte = shownTop() * uint64_t(m_columns);
    QAbstractScrollArea::resizeEvent(event);
    updateColumns();
    updateRanges(follow);
    // Keep the first byte shown in view when the row width changes.
    if (!follow)
        verticalScrollBar()->setValue(clampToInt(firstByte / uint64_t(m_columns)));
    repaintAll();
}

void HexPane::changeEvent(QEvent *event)
{
    BytePane::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        measure();
        updateColumns();
        updateRanges(atEnd());
        repaintAll();
    }
}

void HexPane::composeRows(const PixelArea &area, uint64_t first, int y, int count)
{
    ByteCells &row = cells();
    const ChunkedBytes &bytes = source()->bytes();
    const uint64_t total = bytes.size();
    for (int i = 0; i < count; ++i) {
        row.startRow(area, y + i * lineHeight());
        row.skip(kMargin);
        const uint64_t from = (first + uint64_t(i)) * uint64_t(m_columns);
        const uint64_t end = std::min(total, from + uint64_t(m_columns));
        for (uint64_t p = from; p < end && row.put(bytes[p]); ++p) { }
        row.endRow();
    }
}

} // namespace porvik
