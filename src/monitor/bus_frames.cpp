#include "monitor/bus_frames.h"

#include "link/modbus_crc.h"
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
    case FrameEnd::SizeLimit:
        return "size limit";
    }
    return "";
}

BusFrames::BusFrames(int ports, FrameGaps gaps, bool cutByModbusLength)
    : m_portCount(std::clamp(ports, 1, kMaxPorts))
    , m_gaps(gaps)
    , m_cut(cutByModbusLength)
    , m_joinWindow(std::max(nanoseconds(std::chrono::milliseconds(20)), 4 * gaps.frameGap))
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
    if (p.received - p.framed >= kMaxFrameBytes) {
        p.splitter.close(done);
        take(port, done, FrameEnd::SizeLimit);
        p.openSince = std::max(stamp.at, p.quietUntil);
    }
}

namespace {

// A frame that ended at a gap but is the front of a Modbus frame: too short for one, or
// shorter than the length its function code (and byte count) gives, without a good CRC.
bool modbusFront(const std::string &bytes)
{
    if (checkModbusCrc(bytes) == CrcVerdict::Ok)
        return false;
    if (bytes.size() < kModbusMinFrame)
        return true;
    for (const auto length : { modbusRequestLength(bytes), modbusAnswerLength(bytes) })
        if (length && *length > bytes.size())
            return true;
    return false;
}

} // namespace

void BusFrames::insert(BusFrame frame)
{
    const auto pos
        = std::upper_bound(m_ready.begin(), m_ready.end(), frame.start,
                           [](FrameClock::time_point t, const BusFrame &x) { return t < x.start; });
    m_ready.insert(pos, std::move(frame));
}

void BusFrames::take(int port, std::vector<Frame> &done, FrameEnd finalEnd)
{
    Port &p = m_ports[std::size_t(port)];
    for (Frame &f : done) {
        const std::size_t size = f.bytes.size();
        BusFrame whole;
        whole.port = port;
        auto it = p.marks.begin();
        for (; it != p.marks.end() && it->offset < size; ++it)
            whole.marks.push_back(*it);
        p.marks.erase(p.marks.begin(), it);
        for (MarkedByte &m : p.marks)
            m.offset -= size;
        p.framed += size;
        const auto charTime = f.paced ? m_gaps.charTime : nanoseconds(0);
        const auto lineEnd = f.firstStart + charTime * static_cast<nanoseconds::rep>(size);
        whole.paced = f.paced;
        whole.bytes = std::move(f.bytes);
        whole.start = f.firstStart;
        whole.end = std::max(lineEnd, f.lastRead);
        whole.gapBefore = f.gapBefore;
        whole.innerGaps = f.innerGaps;
        whole.longestInnerGap = f.longestInnerGap;
        file(port, std::move(whole), finalEnd);
    }
    done.clear();
}

void BusFrames::file(int port, BusFrame whole, FrameEnd finalEnd)
{
    Port &p = m_ports[std::size_t(port)];
    if (p.held) {
        // The front held back and this frame together: one Modbus frame whose inner silence
        // reached a frame gap (a late read, an adapter's hold).
        std::string joined = p.held->bytes + whole.bytes;
        const std::vector<std::size_t> cuts = modbusLengthCuts(joined);
        // A good CRC ends the joined frame after the held bytes (at a cut, or at the end), or
        // a request's or an answer's known length is exactly the joined one (its CRC may still
        // be bad: a spoiled frame is one frame too).
        const bool fits = cuts.size() > 1 ? cuts.front() > p.held->bytes.size()
                                          : checkModbusCrc(joined) == CrcVerdict::Ok
                || modbusRequestLength(joined) == joined.size()
                || modbusAnswerLength(joined) == joined.size();
        if (fits && whole.gapBefore && *whole.gapBefore <= m_joinWindow) {
            BusFrame front = std::move(*p.held);
            p.held.reset();
            for (MarkedByte m : whole.marks) {
                m.offset += front.bytes.size();
                front.marks.push_back(m);
            }
            front.bytes = std::move(joined);
            front.end = whole.end;
            front.innerGaps += whole.innerGaps + 1;
            front.longestInnerGap
                = std::max({ front.longestInnerGap, whole.longestInnerGap, *whole.gapBefore });
            front.joined = true;
            whole = std::move(front);
        } else {
            insert(std::move(*p.held));
            p.held.reset();
        }
    }

    const std::size_t size = whole.bytes.size();
    const std::vector<std::size_t> cuts
        = m_cut ? modbusLengthCuts(whole.bytes) : std::vector<std::size_t> { size };
    std::size_t at = 0;
    auto start = whole.start;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const bool last = i + 1 == cuts.size();
        BusFrame b;
        b.port = port;
        b.bytes = whole.bytes.substr(at, cuts[i]);
        for (const MarkedByte &m : whole.marks)
            if (m.offset >= at && m.offset < at + cuts[i])
                b.marks.push_back({ m.offset - at, m.mark });
        b.start = start;
        b.paced = whole.paced;
        const auto charTime = whole.paced ? m_gaps.charTime : nanoseconds(0);
        b.end = last ? whole.end : start + charTime * static_cast<nanoseconds::rep>(cuts[i]);
        // Lengths cut off the front: their silences are the whole frame's.
        b.gapBefore = i == 0 ? whole.gapBefore : std::optional(nanoseconds(0));
        if (last) {
            b.innerGaps = whole.innerGaps;
            b.longestInnerGap = whole.longestInnerGap;
            b.joined = whole.joined;
        }
        b.endedBy = last ? finalEnd : FrameEnd::ModbusLength;
        at += cuts[i];
        start = b.end;
        if (last && m_cut && finalEnd == FrameEnd::Gap && modbusFront(b.bytes))
            p.held = std::move(b); // its rest may follow after the gap
        else
            insert(std::move(b));
    }
}

void BusFrames::flush(FrameClock::time_point now, std::vector<BusFrame> &out)
{
    FrameClock::time_point horizon = FrameClock::time_point::max();
    for (int i = 0; i < m_portCount; ++i) {
        Port &p = m_ports[std::size_t(i)];
        std::vector<Frame> done;
        p.splitter.flush(now, done);
        take(i, done);
        if (p.held && now - p.held->end > m_joinWindow) {
            insert(std::move(*p.held));
            p.held.reset();
        }
        if (p.held)
            horizon = std::min(horizon, p.held->start);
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
    if (p.held) {
        insert(std::move(*p.held));
        p.held.reset();
    }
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
