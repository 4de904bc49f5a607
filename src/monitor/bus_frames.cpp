#include "monitor/bus_frames.h"

#include "monitor/modbus_rtu.h"

#include <algorithm>

namespace porvik {

const char *frameEndText(FrameEnd end)
{
    switch (end) {
    case FrameEnd::Gap:
        return "gap";
    case FrameEnd::ModbusLength:
        return "Modbus length";
    case FrameEnd::Close:
        return "close";
    }
    return "";
}

BusFrames::BusFrames(int ports, FrameGaps gaps, bool cutByModbusLength)
    : m_portCount(std::clamp(ports, 1, kMaxPorts))
    , m_gaps(gaps)
    , m_cut(cutByModbusLength)
{
    for (int i = 0; i < m_portCount; ++i)
        m_ports.emplace_back(gaps);
}

void BusFrames::add(int port, const MarkedBytes &chunk, const ReceiveStamp &stamp)
{
    if (port < 0 || port >= m_portCount || chunk.bytes.empty())
        return;
    Port &p = m_ports[std::size_t(port)];
    const bool wasOpen = p.splitter.hasOpenFrame();
    for (const MarkedByte &m : chunk.marks)
        p.marks.push_back({ std::size_t(p.received - p.framed) + m.offset, m.mark });
    p.received += chunk.bytes.size();
    std::vector<Frame> done;
    p.splitter.add(chunk.bytes, stamp, done);
    // The earliest the splitter can have put the chunk's first byte (it never puts it later
    // than the line's pace back from the read allows).
    const auto held = std::max(stamp.held, chunk.bytes.size());
    const auto earliest = stamp.at - m_gaps.charTime * static_cast<nanoseconds::rep>(held);
    if (!wasOpen || !done.empty())
        p.openSince = std::max(earliest, p.quietUntil);
    take(port, done);
}

void BusFrames::take(int port, std::vector<Frame> &done, FrameEnd finalEnd)
{
    Port &p = m_ports[std::size_t(port)];
    for (Frame &f : done) {
        const std::size_t size = f.bytes.size();
        std::vector<MarkedByte> marks;
        auto it = p.marks.begin();
        for (; it != p.marks.end() && it->offset < size; ++it)
            marks.push_back(*it);
        p.marks.erase(p.marks.begin(), it);
        for (MarkedByte &m : p.marks)
            m.offset -= size;
        p.framed += size;

        const auto lineEnd = f.firstStart + m_gaps.charTime * static_cast<nanoseconds::rep>(size);
        const auto end = std::max(lineEnd, f.lastRead);
        const std::vector<std::size_t> cuts
            = m_cut ? modbusLengthCuts(f.bytes) : std::vector<std::size_t> { size };
        std::size_t at = 0;
        auto start = f.firstStart;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            const bool last = i + 1 == cuts.size();
            BusFrame b;
            b.port = port;
            b.bytes = f.bytes.substr(at, cuts[i]);
            for (const MarkedByte &m : marks)
                if (m.offset >= at && m.offset < at + cuts[i])
                    b.marks.push_back({ m.offset - at, m.mark });
            b.start = start;
            b.end = last ? end : start + m_gaps.charTime * static_cast<nanoseconds::rep>(cuts[i]);
            // Lengths cut off the front: their silences are the whole frame's.
            if (i == 0)
                b.gapBefore = f.gapBefore;
            else
                b.gapBefore = nanoseconds(0);
            if (last) {
                b.innerGaps = f.innerGaps;
                b.longestInnerGap = f.longestInnerGap;
            }
            b.endedBy = last ? finalEnd : FrameEnd::ModbusLength;
            at += cuts[i];
            start = b.end;
            const auto pos = std::upper_bound(
                m_ready.begin(), m_ready.end(), b.start,
                [](FrameClock::time_point t, const BusFrame &x) { return t < x.start; });
            m_ready.insert(pos, std::move(b));
        }
    }
    done.clear();
}

void BusFrames::flush(FrameClock::time_point now, std::vector<BusFrame> &out)
{
    FrameClock::time_point horizon = FrameClock::time_point::max();
    for (int i = 0; i < m_portCount; ++i) {
        Port &p = m_ports[std::size_t(i)];
        std::vector<Frame> done;
        p.splitter.flush(now, done);
        take(i, done);
        if (p.splitter.hasOpenFrame()) {
            horizon = std::min(horizon, p.openSince);
        } else {
            // Whatever comes next was read after now, and began no earlier than a
            // character before the read.
            p.quietUntil = std::max(p.quietUntil, now - m_gaps.charTime);
            horizon = std::min(horizon, p.quietUntil);
        }
    }
    auto it = m_ready.begin();
    while (it != m_ready.end() && it->start <= horizon)
        ++it;
    std::move(m_ready.begin(), it, std::back_inserter(out));
    m_ready.erase(m_ready.begin(), it);
}

void BusFrames::closePort(int port)
{
    if (port < 0 || port >= m_portCount)
        return;
    Port &p = m_ports[std::size_t(port)];
    std::vector<Frame> done;
    p.splitter.close(done);
    take(port, done, FrameEnd::Close);
    p.splitter.reset();
    p.marks.clear();
    p.framed = p.received;
}

void BusFrames::close(std::vector<BusFrame> &out)
{
    for (int i = 0; i < m_portCount; ++i)
        closePort(i);
    std::move(m_ready.begin(), m_ready.end(), std::back_inserter(out));
    m_ready.clear();
}

} // namespace porvik
