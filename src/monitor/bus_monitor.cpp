/*
 * Turns raw port reads into monitored frames. received decodes each PARMRK chunk with that port's
 * decoder and feeds it to BusFrames. poll flushes the frames finished by now, and take passes each
 * one through ModbusPairing, the counts and the optional capture before appending it to out;
 * requests whose time-out ran out are appended after them. finish does the same for everything
 * still open. Decoder, frame and pairing state carry over between calls, so a port's chunks must
 * be handed in in read order. monitoredFrameLine renders one entry as a text line.
 */
#include "monitor/bus_monitor.h"

#include "link/hex_dump.h"

#include <cstdio>

namespace porvik {

namespace {

// Requests and broadcasts come from the master, and every kind of answer from a slave. NoAnswer,
// BadCrc and TooShort fall to Unknown, so take can decide by port instead.
CaptureDirection directionOf(const ModbusRecord &record)
{
    using K = ModbusRecord::Kind;
    switch (record.kind) {
    case K::Request:
    case K::Broadcast:
        return CaptureDirection::Request;
    case K::Answer:
    case K::Exception:
    case K::BadCrcAnswer:
    case K::Unsolicited:
        return CaptureDirection::Answer;
    default:
        return CaptureDirection::Unknown;
    }
}

} // namespace

BusMonitor::BusMonitor(const MonitorConfig &config)
    : m_config(config)
    , m_frames(config.ports, defaultFrameGaps(config.baud), config.cutByModbusLength)
    , m_pairing(config.ports, config.requestPort, config.answerTimeout)
{
}

void BusMonitor::received(int port, std::string_view raw, const ReceiveStamp &stamp)
{
    // Drops a port outside the configured count before it can index m_decoders or BusFrames.
    if (port < 0 || port >= m_frames.ports())
        return;
    MarkedBytes chunk;
    // The chunk starts empty, so mark offsets are relative to this read; a mark cut at the chunk's
    // end stays pending in the decoder.
    m_decoders[std::size_t(port)].decode(raw, chunk);
    m_frames.add(port, chunk, stamp);
}

void BusMonitor::portLost(int port, FrameClock::time_point at, const std::string &why)
{
    if (port < 0 || port >= m_frames.ports())
        return;
    m_frames.closePort(port);
    // Without this reset, a mark cut when the device went away would be completed by the first
    // bytes read after reopening.
    m_decoders[std::size_t(port)].reset();
    ++m_counts.gaps;
    if (m_capture)
        m_capture->writeGap(port, at, why);
}

void BusMonitor::take(std::vector<BusFrame> &frames, std::vector<MonitoredFrame> &out)
{
    for (BusFrame &f : frames) {
        MonitoredFrame entry;
        // A new request first ends any request still waiting, so the records can hold a NoAnswer
        // for an earlier request ahead of this frame's own record.
        m_pairing.add(f, entry.records);
        ++m_counts.frames;
        m_counts.bytes += f.bytes.size();
        if (f.endedBy == FrameEnd::ModbusLength)
            ++m_counts.endedByLength;
        else if (f.endedBy == FrameEnd::Gap)
            ++m_counts.endedByGap;
        for (const MarkedByte &m : f.marks)
            ++(m.mark == LineMark::Break ? m_counts.breaks : m_counts.lineErrors);
        if (f.innerGaps > 0)
            ++m_counts.framesWithInnerGaps;
        // Uses the last record, because only the last one describes this frame itself.
        if (!entry.records.empty())
            entry.direction = directionOf(entry.records.back());
        // With two ports and no Modbus verdict, the port decides: the request port gives Request,
        // the other gives Answer. With one port the direction stays Unknown.
        if (entry.direction == CaptureDirection::Unknown && m_config.ports == 2)
            entry.direction = f.port == m_config.requestPort ? CaptureDirection::Request
                                                             : CaptureDirection::Answer;
        if (m_capture) {
            const std::string comment
                = entry.records.empty() ? std::string() : modbusRecordText(entry.records.back());
            // Written before the move below, while f still holds its bytes.
            m_capture->writeFrame(f, entry.direction, comment);
        }
        entry.frame = std::move(f);
        out.push_back(std::move(entry));
    }
    // The frames were moved from, so the vector is emptied for the caller to reuse.
    frames.clear();
}

void BusMonitor::poll(FrameClock::time_point now, std::vector<MonitoredFrame> &out)
{
    std::vector<BusFrame> frames;
    m_frames.flush(now, frames);
    take(frames, out);
    MonitoredFrame expired;
    // Port -1 with empty bytes marks an entry that carries only time-out records.
    expired.frame.port = -1;
    // Expired only after this poll's frames are paired, so an answer that arrived in time is
    // matched before its request can time out.
    m_pairing.expire(now, expired.records);
    if (!expired.records.empty())
        out.push_back(std::move(expired));
}

void BusMonitor::finish(std::vector<MonitoredFrame> &out)
{
    std::vector<BusFrame> frames;
    m_frames.close(frames);
    take(frames, out);
    MonitoredFrame ended;
    ended.frame.port = -1;
    // Ends the waiting request as NoAnswer whether or not its time-out has run.
    m_pairing.close(ended.records);
    if (!ended.records.empty())
        out.push_back(std::move(ended));
}

std::string monitoredFrameLine(const MonitoredFrame &entry, FrameClock::time_point origin)
{
    char time[32];
    const double seconds = std::chrono::duration<double>(entry.frame.start - origin).count();
    // Prints 12 columns with six decimals, so 1.5 s shows as "    1.500000"; a time-out row prints
    // 0.0.
    std::snprintf(time, sizeof time, "%12.6f", entry.frame.bytes.empty() ? 0.0 : seconds);
    std::string line;
    if (!entry.frame.bytes.empty()) {
        // Port 0 shows as A and port 1 as B.
        line = std::string(time) + " " + char('A' + entry.frame.port) + "  "
            + hexDump(entry.frame.bytes);
        // Drops any trailing spaces the hex dump leaves, so the record text follows after exactly
        // two spaces.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
    } else {
        line = std::string(time) + " -";
    }
    for (const ModbusRecord &r : entry.records) {
        line += "  " + modbusRecordText(r);
        // The record text names only the function, so the address is added here.
        if (r.kind == ModbusRecord::Kind::NoAnswer)
            line += " (address " + std::to_string(r.address) + ")";
        if (r.responseTime) {
            char ms[32];
            // The count is divided by 1e6, so a count of 3214000 prints as " after 3.214 ms".
            std::snprintf(ms, sizeof ms, " after %.3f ms", double(r.responseTime->count()) / 1e6);
            line += ms;
        }
    }
    const BusFrame &f = entry.frame;
    for (const MarkedByte &m : f.marks)
        line += "  [" + std::string(lineMarkText(m.mark)) + " at byte " + std::to_string(m.offset)
            + "]";
    if (f.innerGaps > 0)
        line += "  [silence of " + std::to_string(f.longestInnerGap.count() / 1000) + " us inside]";
    if (f.endedBy == FrameEnd::ModbusLength)
        line += "  [ended by Modbus length]";
    else if (f.endedBy == FrameEnd::SizeLimit)
        line += "  [no gap: cut at " + std::to_string(BusFrames::kMaxFrameBytes) + " bytes]";
    return line;
}

} // namespace porvik
