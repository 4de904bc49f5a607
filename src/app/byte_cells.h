// ByteCells: every byte value drawn once into a cell of its own, so that rows of received bytes
// are put together by copying pixels rather than by laying out and rasterising text on every
// paint. A pane builds its cells when its font or colours change and composes the rows it paints
// straight into the window's image, or where it cannot, into an image of its own that it then
// draws in one piece.
#pragma once

#include <QColor>
#include <QRect>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace porvik {

// Where rows are composed: 32-bit pixels (RGB32, or premultiplied ARGB32 left opaque), counted in
// device pixels.
struct PixelArea
{
    uint32_t *pixels = nullptr; // the top left one
    qsizetype stride = 0; // pixels from one line to the next
    int width = 0;
    int height = 0;
};

class ByteCells
{
public:
    // Draws one byte's cell; the painter is clipped to cell and the background is filled.
    using CellPainter = std::function<void(QPainter &painter, uint8_t byte, const QRect &cell)>;

    // Builds the cells: widths[b] by height pixels (logical), at the device pixel ratio.
    void build(const std::array<int, 256> &widths, int height, qreal ratio,
               const QColor &background, const CellPainter &paint);

    int width(uint8_t byte) const { return m_widths[byte]; }

    // Composing a row into an area at the cells' device pixel ratio: startRow at logical y, then
    // skip and put from left to right, then endRow, which fills what is left of the row with the
    // background. Nothing is written outside the area; put returns false once the row is full.
    void startRow(const PixelArea &area, int y);
    void skip(int width);
    bool put(uint8_t byte);
    void endRow();

private:
    void fill(int from, int to);

    std::array<int, 256> m_widths {};
    std::array<int, 256> m_deviceWidths {};
    std::array<std::size_t, 256> m_offsets {}; // into m_pixels: rows of m_deviceWidths[b]
    std::vector<uint32_t> m_pixels;
    qreal m_ratio = 1;
    int m_deviceHeight = 1;
    uint32_t m_background = 0;

    // The row being composed.
    uint32_t *m_row = nullptr;
    qsizetype m_stride = 0; // in pixels
    int m_rowHeight = 0; // device rows of the canvas the row may use
    int m_x = 0; // device pixels
    int m_xEnd = 0;
};

} // namespace porvik
