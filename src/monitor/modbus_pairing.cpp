/*
 * Classifies each frame as a Modbus request, answer or error and pairs answers with requests. Only
 * one request waits at a time, in m_waiting: a new request, expire after the time-out, or close
 * ends it as NoAnswer. With two ports the frame's port decides whether it is a request or an
 * answer. With one port, fitsAnswer and onlyAnAnswer decide from the frame's contents against the
 * waiting request. Per-address counts build up in m_stats.
 */
#include "monitor/modbus_pairing.h"

#include "link/modbus_crc.h"
#include "monitor/modbus_rtu.h"

namespace porvik {

namespace {

std::uint8_t byteAt(const std::string &s, std::size_t i)
{
    return static_cast<std::uint8_t>(s[i]);
}

// By its length, the frame can only be an answer.
bool onlyAnAnswer(std::string_view frame)
{
    const auto request = modbusRequestLength(frame);
    const auto answer = modbusAnswerLength(frame);
    // True when the answer length fits the frame exactly and the request length is unknown or does
    // not fit.
    return answer && *answer == frame.size() && (!request || *request != frame.size());
}

} // namespace

const char *modbusKindText(ModbusRecord::Kind kind)
{
    using K = ModbusRecord::Kind;
    switch (kind) {
    case K::Request:
        return "request";
    case K::Broadcast:
        return "broadcast";
    case K::Answer:
        return "answer";
    case K::Exception:
        return "exception";
    case K::BadCrcAnswer:
        return "answer, CRC bad";
    case K::NoAnswer:
        return "no answer";
    case K::Unsolicited:
        return "answer without request";
    case K::BadCrc:
        return "CRC bad";
    case K::TooShort:
        return "too short";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::string modbusRecordText(const ModbusRecord &record)
{
    using K = ModbusRecord::Kind;
    switch (record.kind) {
    case K::BadCrc:
    case K::TooShort:
        // These kinds carry no usable function, so only the kind is named.
        return modbusKindText(record.kind);
    case K::Exception:
        return "Exception to " + modbusFunctionName(record.function) + ": "
            + modbusExceptionName(record.exception);
    default:
        return std::string(modbusKindText(record.kind)) + ": "
            + modbusFunctionName(record.function);
    }
}

ModbusPairing::ModbusPairing(int ports, int requestPort, std::chrono::nanoseconds answerTimeout)
    : m_ports(ports)
    , m_requestPort(requestPort)
    , m_timeout(answerTimeout)
{
}

bool ModbusPairing::matchesWaiting(const BusFrame &frame) const
{
    // The exception bit is cleared, so an exception answer still matches its request's function.
    return m_waiting && byteAt(frame.bytes, 0) == m_waiting->address
        && (byteAt(frame.bytes, 1) & ~kModbusExceptionBit) == m_waiting->function;
}

bool ModbusPairing::fitsAnswer(const BusFrame &frame) const
{
    if (!matchesWaiting(frame))
        return false;
    // Write Single Coil, Write Single Register and Diagnostics answer with the request's own
    // bytes; for any other function the same bytes again are the master trying once more.
    const std::uint8_t function = byteAt(frame.bytes, 1);
    const bool echoes = function == 5 || function == 6 || function == 8;
    // For functions 5, 6 and 8, only a byte-identical frame is an answer. For other functions,
    // identical bytes mean a retry, so the frame is not an answer.
    if (echoes || frame.bytes == m_waiting->bytes)
        return echoes && frame.bytes == m_waiting->bytes;
    const auto length = modbusAnswerLength(frame.bytes);
    // An unknown answer length counts as fitting; a known length must equal the frame size.
    return !length || *length == frame.bytes.size();
}

void ModbusPairing::endWaiting(std::vector<ModbusRecord> &out)
{
    if (!m_waiting)
        return;
    // Indexing with operator[] creates the address's stats on first use.
    ++m_stats[m_waiting->address].noAnswer;
    out.push_back(
        { ModbusRecord::Kind::NoAnswer, m_waiting->address, m_waiting->function, 0, std::nullopt });
    m_waiting.reset();
}

void ModbusPairing::answer(const BusFrame &frame, bool crcGood, std::vector<ModbusRecord> &out)
{
    const std::uint8_t address = byteAt(frame.bytes, 0);
    const std::uint8_t function = byteAt(frame.bytes, 1);
    AddressStats &stats = m_stats[address];
    ModbusRecord record { ModbusRecord::Kind::Answer, address, function, 0, std::nullopt };
    // Measured from the end of the request to the start of the answer.
    record.responseTime = frame.start - m_waiting->end;
    ++stats.answers;
    stats.responseTimes.add(*record.responseTime);
    if (!crcGood) {
        ++stats.crcBad;
        record.kind = ModbusRecord::Kind::BadCrcAnswer;
    } else if (function & kModbusExceptionBit) {
        ++stats.exceptions;
        record.kind = ModbusRecord::Kind::Exception;
        // The exception code is byte 2, or 0 when the frame is too short to hold one.
        record.exception = frame.bytes.size() > 2 ? byteAt(frame.bytes, 2) : 0;
    }
    m_waiting.reset();
    out.push_back(record);
}

void ModbusPairing::add(const BusFrame &frame, std::vector<ModbusRecord> &out)
{
    using K = ModbusRecord::Kind;
    const CrcVerdict crc = checkModbusCrc(frame.bytes);
    // Too-short frames are counted without an address and leave the waiting request untouched.
    if (crc == CrcVerdict::TooShort) {
        ++m_tooShort;
        out.push_back({ K::TooShort, 0, 0, 0, std::nullopt });
        return;
    }
    const std::uint8_t address = byteAt(frame.bytes, 0);
    const std::uint8_t function = byteAt(frame.bytes, 1);
    AddressStats &stats = m_stats[address];
    // Inner gaps are counted under the first byte as the address, even when the frame turns out
    // not to be an answer.
    if (frame.innerGaps > 0)
        ++stats.innerGaps;
    const bool requestSide = m_ports == 2 && frame.port == m_requestPort;
    const bool answerSide = m_ports == 2 && frame.port != m_requestPort;

    if (crc == CrcVerdict::Bad) {
        // A bad-CRC frame with the waiting address is taken as its garbled answer unless it came
        // on the request port; the function is not checked.
        if (!requestSide && m_waiting && address == m_waiting->address) {
            answer(frame, false, out);
            return;
        }
        ++stats.crcBad;
        out.push_back({ K::BadCrc, address, function, 0, std::nullopt });
        return;
    }

    // With two ports only the port decides, so a frame on the request port is never an answer;
    // with one port, either content test is enough.
    const bool isAnswer = answerSide || (m_ports != 2 && fitsAnswer(frame))
        || (m_ports != 2 && onlyAnAnswer(frame.bytes));
    if (isAnswer) {
        // An answer that does not match the waiting request, or arrives when none waits, counts as
        // unsolicited.
        if (matchesWaiting(frame)) {
            answer(frame, true, out);
        } else {
            ++stats.unsolicited;
            out.push_back({ K::Unsolicited, address, function, 0, std::nullopt });
        }
        return;
    }

    // Any request ends the previous waiting one as NoAnswer, even before its time-out.
    endWaiting(out);
    ++stats.requests;
    // A broadcast counts as a request, but no answer is awaited for it.
    if (address == kModbusBroadcast) {
        out.push_back({ K::Broadcast, address, function, 0, std::nullopt });
        return;
    }
    // The bytes are kept for the echo and retry comparison, and the end time for the response time
    // and expiry.
    m_waiting = Waiting { address, function, frame.end, frame.bytes };
    out.push_back({ K::Request, address, function, 0, std::nullopt });
}

void ModbusPairing::expire(Clock::time_point now, std::vector<ModbusRecord> &out)
{
    // Strictly greater than the time-out: a request exactly at the time-out still waits.
    if (m_waiting && now - m_waiting->end > m_timeout)
        endWaiting(out);
}

void ModbusPairing::close(std::vector<ModbusRecord> &out)
{
    endWaiting(out);
}

} // namespace porvik
