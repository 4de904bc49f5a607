// Modbus RTU on the bus: each request paired with its answer, and the counts per address.
//
// Who sent a frame: with two ports (a 4-wire bus, one adapter per direction) the port says it,
// the master's side being the requests' port. With one port (2-wire) a frame is the answer to
// the request that waits when its address and function code match it (the exception bit
// aside), its length fits an answer and it is not that request sent again; for the functions
// whose answer echoes the request (5, 6 and 8) only the same bytes again are the answer (a
// retry of those, after the master's time-out, is taken for one too); a frame that only an
// answer can be by its length (a byte count that does not fit a request) is an answer without a
// request; anything else is a request.
//
// The counts: a request with a good CRC waits for its answer, which comes from its address with
// its function code (or the exception); it ends without one when the next request comes, when
// the answer time-out runs out, or at the end. A broadcast (address 0) waits for nothing.
// Frames with a bad CRC count against the address in their first byte; one that comes from the
// waiting request's address on the answers' side is that request's (spoiled) answer.
// requests = answers + no answer for every address but the broadcast.
#pragma once

#include "monitor/bus_frames.h"
#include "monitor/response_times.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace porvik {

struct AddressStats
{
    std::uint64_t requests = 0;
    std::uint64_t answers = 0; // to a waiting request, CRC good or bad
    std::uint64_t noAnswer = 0;
    std::uint64_t crcBad = 0;
    std::uint64_t exceptions = 0; // answers with the exception bit
    std::uint64_t unsolicited = 0; // answers with good CRC that no request waited for
    std::uint64_t innerGaps = 0; // frames with a silence of more than 1.5 characters inside
    ResponseTimes responseTimes; // request's end to the answer's start
};

// What one frame was, or what became of a waiting request.
struct ModbusRecord
{
    enum class Kind : std::uint8_t {
        Request,
        Broadcast,
        Answer,
        Exception,
        BadCrcAnswer, // a waiting request's answer, with a bad CRC
        NoAnswer, // told for the request, when it stops waiting
        Unsolicited, // an answer that no request waited for
        BadCrc, // a frame with a bad CRC, not an answer
        TooShort, // fewer than 4 bytes
    };
    Kind kind = Kind::Request;
    std::uint8_t address = 0;
    std::uint8_t function = 0; // the exception bit included
    std::uint8_t exception = 0; // the exception code of an Exception
    std::optional<std::chrono::nanoseconds> responseTime; // of an answer
};

// "request", "answer", "no answer", ...
const char *modbusKindText(ModbusRecord::Kind kind);
// "Read Holding Registers", "Exception: Illegal Data Address", "CRC bad", ...
std::string modbusRecordText(const ModbusRecord &record);

class ModbusPairing
{
public:
    using Clock = FrameClock;

    // ports: 1 (the port says nothing) or 2 (requestPort carries the master's requests).
    explicit ModbusPairing(int ports = 1, int requestPort = 0,
                           std::chrono::nanoseconds answerTimeout = std::chrono::seconds(1));

    // The next frame, in time order; appends what it was (and what became of a request that
    // stopped waiting because of it).
    void add(const BusFrame &frame, std::vector<ModbusRecord> &out);
    // A waiting request whose answer time-out has run out by now has no answer.
    void expire(Clock::time_point now, std::vector<ModbusRecord> &out);
    // The end: a waiting request has no answer.
    void close(std::vector<ModbusRecord> &out);

    const std::array<AddressStats, 256> &stats() const { return m_stats; }
    std::uint64_t tooShort() const { return m_tooShort; }

private:
    struct Waiting
    {
        std::uint8_t address = 0;
        std::uint8_t function = 0;
        Clock::time_point end;
        std::string bytes;
    };
    // From the waiting request's address, with its function code.
    bool matchesWaiting(const BusFrame &frame) const;
    // One port: the frame can be the waiting request's answer by its length, and is not the
    // request repeated.
    bool fitsAnswer(const BusFrame &frame) const;
    void endWaiting(std::vector<ModbusRecord> &out);
    void answer(const BusFrame &frame, bool crcGood, std::vector<ModbusRecord> &out);

    int m_ports;
    int m_requestPort;
    std::chrono::nanoseconds m_timeout;
    std::optional<Waiting> m_waiting;
    std::array<AddressStats, 256> m_stats {};
    std::uint64_t m_tooShort = 0;
};

} // namespace porvik
