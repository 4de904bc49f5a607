/*
 * Writes frames and device gaps as pcapng packet blocks. open resets the state and starts the
 * first file. startFile writes a section header and one interface block per port name, then
 * flushes so each file begins readable. writeFrame moves to the next ring file once the current
 * one has reached ringBytes, then builds a Modbus Upper PDU or RTAC serial record. Every write
 * error goes to fail, which stops all further writing and cuts the file back to m_flushed. m_size
 * and m_flushed count bytes for the current file only.
 */
#include "monitor/capture_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace porvik {

namespace {

// Joins the marks, the longest inner silence and a Modbus-length ending with "; "; the result is
// empty when there are none.
std::string marksComment(const BusFrame &frame)
{
    std::string text;
    for (const MarkedByte &m : frame.marks) {
        if (!text.empty())
            text += "; ";
        text += std::string(lineMarkText(m.mark)) + " at byte " + std::to_string(m.offset);
    }
    if (frame.innerGaps > 0) {
        if (!text.empty())
            text += "; ";
        text += "silence of " + std::to_string(frame.longestInnerGap.count() / 1000)
            + " us inside the frame";
    }
    if (frame.endedBy == FrameEnd::ModbusLength) {
        if (!text.empty())
            text += "; ";
        text += "ended by Modbus length";
    }
    return text;
}

RtacEvent eventOf(const BusFrame &frame, CaptureDirection direction)
{
    // A break anywhere wins over other marks; a frame with both an error and a break reports
    // Break.
    for (const MarkedByte &m : frame.marks)
        if (m.mark == LineMark::Break)
            return RtacEvent::Break;
    if (!frame.marks.empty())
        return RtacEvent::FramingError; // 8N1: no parity to be wrong
    // An Unknown direction is recorded as RxStart.
    return direction == CaptureDirection::Request ? RtacEvent::TxStart : RtacEvent::RxStart;
}

PacketDirection packetDirection(CaptureDirection direction)
{
    switch (direction) {
    case CaptureDirection::Request:
        return PacketDirection::Outbound;
    case CaptureDirection::Answer:
        return PacketDirection::Inbound;
    case CaptureDirection::Unknown:
        break;
    }
    return PacketDirection::Unknown;
}

} // namespace

// "%05u" pads to five digits but never truncates, so 123456 gives "_123456". For example,
// ("logs/cap.pcapng", 3) gives "logs/cap_00003.pcapng".
std::string ringFilePath(const std::string &path, unsigned n)
{
    const std::filesystem::path p(path);
    char number[16];
    std::snprintf(number, sizeof number, "_%05u", n);
    return (p.parent_path() / (p.stem().string() + number + p.extension().string())).string();
}

CaptureWriter::CaptureWriter()
{
    using namespace std::chrono;
    const auto wall = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    const auto mono = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch());
    // The offset is fixed once here, so a later wall-clock step does not shift stamps within one
    // capture.
    m_wallOffset = wall - mono;
}

CaptureWriter::~CaptureWriter()
{
    close();
}

std::int64_t CaptureWriter::wallNs(FrameClock::time_point at) const
{
    return (std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch())
            + m_wallOffset)
        .count();
}

bool CaptureWriter::open(const CaptureSettings &settings)
{
    // Reopening first finishes the file already being written.
    close();
    m_settings = settings;
    // Guarantees at least one interface, so the portNames.size() - 1 clamp in writeFrame and
    // writeGap cannot wrap.
    if (m_settings.portNames.empty())
        m_settings.portNames.push_back({});
    m_failed = false;
    m_error.clear();
    m_files.clear();
    m_fileNumber = 0;
    m_packets = 0;
    m_stdout = settings.path == "-";
    // Standard output cannot be rotated, so the ring is switched off.
    if (m_stdout)
        m_settings.ringBytes = 0;
    return startFile();
}

bool CaptureWriter::startFile()
{
    if (m_stdout) {
        m_file = stdout;
        m_path = "standard output";
    } else {
        // The pre-increment numbers ring files from 1.
        m_path = m_settings.ringBytes > 0 ? ringFilePath(m_settings.path, ++m_fileNumber)
                                          : m_settings.path;
        m_file = std::fopen(m_path.c_str(), "wb");
        if (!m_file) {
            fail(m_path + ": " + std::strerror(errno));
            return false;
        }
        m_files.push_back(m_path);
        // With ringFiles 3, opening the fourth file removes the first; a failed removal is ignored
        // through ec.
        if (m_settings.ringFiles > 0 && m_files.size() > m_settings.ringFiles) {
            std::error_code ec;
            std::filesystem::remove(m_files.front(), ec);
            m_files.erase(m_files.begin());
        }
    }
    m_size = 0;
    m_flushed = 0;
    writeBlock(pcapngSectionHeader(m_settings.application));
    const std::uint16_t linkType
        = m_settings.format == CaptureFormat::ModbusRtu ? kLinkTypeUpperPdu : kLinkTypeRtacSerial;
    for (const std::string &name : m_settings.portNames)
        writeBlock(pcapngInterface(linkType, name));
    return flush();
}

void CaptureWriter::writeBlock(const std::string &block)
{
    // After a failure, or with no file, blocks are dropped silently.
    if (!m_file || m_failed)
        return;
    if (std::fwrite(block.data(), 1, block.size(), m_file) != block.size()) {
        fail(m_path + ": " + std::strerror(errno));
        return;
    }
    // Counts only blocks written in full.
    m_size += block.size();
}

void CaptureWriter::writeFrame(const BusFrame &frame, CaptureDirection direction,
                               std::string_view comment)
{
    if (!m_file || m_failed)
        return;
    // The size is checked before writing, so a file ends at the first frame after it reaches
    // ringBytes. For example, with ringBytes 1000 and a size of 990, a 50-byte block still goes
    // in, and the next frame starts a new file.
    if (m_settings.ringBytes > 0 && m_size >= m_settings.ringBytes) {
        if (!flush())
            return;
        std::fclose(m_file);
        m_file = nullptr;
        if (!startFile())
            return;
    }
    std::string text = marksComment(frame);
    // The caller's comment comes first, then the marks, as in "request: Read Coils; break at byte
    // 3".
    if (!comment.empty())
        text = text.empty() ? std::string(comment) : std::string(comment) + "; " + text;
    const std::int64_t time = wallNs(frame.start);
    std::string record;
    if (m_settings.format == CaptureFormat::ModbusRtu) {
        const bool answer = direction == CaptureDirection::Answer;
        const bool request = direction == CaptureDirection::Request;
        // An answer gets kModbusPduPort in the first port argument, a request in the second, and
        // an Unknown direction in neither.
        record = upperPduRecord("mbrtu", answer ? kModbusPduPort : 0, request ? kModbusPduPort : 0,
                                frame.bytes);
    } else {
        record = rtacSerialRecord(time, eventOf(frame, direction), 0, frame.bytes);
    }
    // A negative port maps to interface 0, and a port past the named ones maps to the last
    // interface.
    const auto port = std::uint32_t(std::min<std::size_t>(std::size_t(std::max(frame.port, 0)),
                                                          m_settings.portNames.size() - 1));
    writeBlock(pcapngPacket(port, time, record, packetDirection(direction), text));
    ++m_packets;
}

void CaptureWriter::writeGap(int port, FrameClock::time_point at, std::string_view why)
{
    if (!m_file || m_failed)
        return;
    const std::int64_t time = wallNs(at);
    const std::string record = m_settings.format == CaptureFormat::ModbusRtu
        ? upperPduRecord({}, 0, 0, {})
        : rtacSerialRecord(time, RtacEvent::DataLost, 0, {});
    const auto iface = std::uint32_t(
        std::min<std::size_t>(std::size_t(std::max(port, 0)), m_settings.portNames.size() - 1));
    writeBlock(pcapngPacket(iface, time, record, PacketDirection::Unknown, why));
    ++m_packets;
}

bool CaptureWriter::flush()
{
    // Once failed, flush keeps returning false; with no file and no failure there is nothing to
    // flush.
    if (m_failed)
        return false;
    if (!m_file)
        return true;
    if (std::fflush(m_file) != 0) {
        fail(m_path + ": " + std::strerror(errno));
        return false;
    }
    // Everything written so far is now with the system, so cutting back to m_flushed keeps whole
    // blocks.
    m_flushed = m_size;
    return true;
}

void CaptureWriter::fail(const std::string &why)
{
    // Only the first failure is recorded.
    if (m_failed)
        return;
    m_failed = true;
    m_error = why + "; the capture stopped there";
    // Standard output is neither closed nor resized.
    if (m_file && !m_stdout) {
        // A block only partly written would end the file for every reader: cut it back to
        // the last whole one.
        std::fclose(m_file);
        m_file = nullptr;
        std::error_code ec;
        // A failed resize is ignored through ec.
        std::filesystem::resize_file(m_path, m_flushed, ec);
    }
    m_file = nullptr;
}

void CaptureWriter::close()
{
    if (!m_file)
        return;
    flush();
    // flush can fail and clear m_file, hence the recheck; standard output is never closed.
    if (m_file && !m_stdout)
        std::fclose(m_file);
    m_file = nullptr;
}

} // namespace porvik
