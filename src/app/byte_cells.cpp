/*
 * Draws each byte's cell once with the given painter into one pixel buffer, cell after cell, then
 * composes rows by copying those pixels into a caller's area. build must run before any row, and
 * each row runs startRow, then skip and put from left to right, then endRow.
 */
#include "app/byte_cells.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace porvik {

void ByteCells::build(const std::array<int, 256> &widths, int height, qreal ratio,
                      const QColor &background, const CellPainter &paint)
{
    m_widths = widths;
    m_ratio = ratio > 0 ? ratio : 1;
    // At least one device row; a height of 15 at ratio 1.5 gives lround(22.5) = 23.
    m_deviceHeight = std::max(1, int(std::lround(height * m_ratio)));
    m_background = background.rgb();
    std::size_t total = 0;
    for (int b = 0; b < 256; ++b) {
        m_deviceWidths[b] = std::max(0, int(std::lround(widths[b] * m_ratio)));
        // Cell b starts after all earlier cells, each stored as device width × device height
        // pixels, row by row.
        m_offsets[b] = total;
        total += std::size_t(m_deviceWidths[b]) * std::size_t(m_deviceHeight);
    }
    m_pixels.assign(total, m_background);
    for (int b = 0; b < 256; ++b) {
        const int w = m_deviceWidths[b];
        if (w == 0)
            continue;
        QImage cell(w, m_deviceHeight, QImage::Format_RGB32);
        cell.setDevicePixelRatio(m_ratio);
        cell.fill(background);
        {
            QPainter painter(&cell);
            // Logical coordinates: the image's device pixel ratio scales them up.
            const QRect area(0, 0, widths[b], height);
            painter.setClipRect(area);
            paint(painter, uint8_t(b), area);
        }
        for (int y = 0; y < m_deviceHeight; ++y)
            std::memcpy(m_pixels.data() + m_offsets[b] + std::size_t(y) * std::size_t(w),
                        cell.constScanLine(y), std::size_t(w) * sizeof(uint32_t));
    }
}

void ByteCells::startRow(const PixelArea &area, int y)
{
    const int top = int(std::lround(y * m_ratio));
    m_stride = area.stride;
    m_row = area.pixels + qsizetype(top) * m_stride;
    // Rows near the area's bottom are cut short, and are zero rows tall when top lies past it.
    m_rowHeight = std::max(0, std::min(m_deviceHeight, area.height - top));
    m_x = 0;
    m_xEnd = area.width;
}

void ByteCells::fill(int from, int to)
{
    if (from >= to)
        return;
    for (int y = 0; y < m_rowHeight; ++y)
        std::fill_n(m_row + y * m_stride + from, to - from, m_background);
}

void ByteCells::skip(int width)
{
    const int to = std::min(m_xEnd, m_x + int(std::lround(width * m_ratio)));
    fill(m_x, to);
    m_x = to;
}

bool ByteCells::put(uint8_t byte)
{
    if (m_x >= m_xEnd)
        return false;
    const int w = m_deviceWidths[byte];
    // The last cell is cut off at the row's end rather than written past it.
    const int n = std::min(w, m_xEnd - m_x);
    const uint32_t *cell = m_pixels.data() + m_offsets[byte];
    // Cells are a few pixels wide: a plain loop beats a call of memcpy per pixel row.
    for (int y = 0; y < m_rowHeight; ++y) {
        uint32_t *to = m_row + y * m_stride + m_x;
        const uint32_t *from = cell + y * w;
        for (int x = 0; x < n; ++x)
            to[x] = from[x];
    }
    m_x += n;
    return m_x < m_xEnd;
}

void ByteCells::endRow()
{
    fill(m_x, m_xEnd);
    // Leaves the row full, so any later put returns false.
    m_x = m_xEnd;
}

} // namespace porvik
