// Modbus RTU on the bus: names, known lengths, requests paired with answers, the counts per
// address, and response-time percentiles in bounded memory.
#include "link/modbus_crc.h"
#include "monitor/modbus_pairing.h"
#include "monitor/modbus_rtu.h"
#include "support/bytes_of.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace porvik {
namespace {

using namespace std::chrono_literals;
using Kind = ModbusRecord::Kind;

using test::bytesOf;

// Eight bytes: address, function, start register 0x0010, count 2, then two CRC bytes.
std::string request(int address, int function = 3)
{
    return withModbusCrc(bytesOf({ address, function, 0x00, 0x10, 0x00, 0x02 }));
}
// Byte count 4 and four data bytes, nine bytes in all with the CRC.
std::string answer(int address, int function = 3)
{
    return withModbusCrc(bytesOf({ address, function, 0x04, 1, 2, 3, 4 }));
}
// The function's high bit marks the exception; with the code and CRC it is five bytes.
std::string exception(int address, int function, int code)
{
    return withModbusCrc(bytesOf({ address, function | 0x80, code }));
}
std::string spoiled(std::string frame)
{
    // XOR with 0x5A always changes the last CRC byte, so the check fails while the length stays
    // the same.
    frame.back() = static_cast<char>(frame.back() ^ 0x5A);
    return frame;
}

TEST(ModbusRtu, NamesFunctionsAndExceptions)
{
    EXPECT_EQ(modbusFunctionName(3), "Read Holding Registers");
    // 0x83 is named as function 3, so an exception's high bit is cleared before the lookup;
    // unknown codes fall back to hex text.
    EXPECT_EQ(modbusFunctionName(0x83), "Read Holding Registers");
    EXPECT_EQ(modbusFunctionName(16), "Write Multiple Registers");
    EXPECT_EQ(modbusFunctionName(0x41), "Function 0x41");
    EXPECT_EQ(modbusExceptionName(2), "Illegal Data Address");
    EXPECT_EQ(modbusExceptionName(0x0C), "Exception 0x0C");
}

TEST(ModbusRtu, KnownLengthsCutFramesHeldTogether)
{
    // Function 16 with start 1, count 2, byte count 4 and four data bytes makes 13 bytes; its
    // answer echoes the first six bytes, 8 in all.
    const std::string writeMany
        = withModbusCrc(bytesOf({ 5, 16, 0, 1, 0, 2, 4, 0xA, 0xB, 0xC, 0xD }));
    const std::string writeAnswer = withModbusCrc(bytesOf({ 5, 16, 0, 1, 0, 2 }));
    EXPECT_EQ(modbusRequestLength(writeMany), writeMany.size());
    EXPECT_EQ(modbusAnswerLength(writeAnswer), writeAnswer.size());
    EXPECT_EQ(modbusAnswerLength(exception(1, 3, 2)), 5u);
    // A single byte is too short to give a length, and function 0x41 has no known length, so both
    // give nullopt.
    EXPECT_EQ(modbusRequestLength(bytesOf({ 1 })), std::nullopt);
    EXPECT_EQ(modbusRequestLength(bytesOf({ 1, 0x41 })), std::nullopt);

    const std::string all = request(1) + answer(1) + writeMany + writeAnswer + exception(7, 3, 2);
    // The expected cuts trace the five frames in order: 8, 9, 13, 8 and 5 bytes.
    EXPECT_EQ(modbusLengthCuts(all),
              (std::vector<std::size_t> { 8, answer(1).size(), writeMany.size(), 8, 5 }));
    // A spoiled frame is cut off when a good one follows it; a bad CRC with nothing good
    // after it stops the cutting, and the rest stays one piece.
    const std::string spoiledBetween = request(1) + spoiled(answer(1)) + request(2);
    EXPECT_EQ(modbusLengthCuts(spoiledBetween),
              (std::vector<std::size_t> { 8, answer(1).size(), 8 }));
    const std::string spoiledLast = request(1) + spoiled(answer(1)) + bytesOf({ 2, 3, 0 });
    EXPECT_EQ(modbusLengthCuts(spoiledLast),
              (std::vector<std::size_t> { 8, answer(1).size() + 3 }));
    // A whole frame is not cut where its own bytes happen to check out as a shorter one.
    std::string lucky = bytesOf({ 3, 4, 0 });
    const std::uint16_t crc = modbusCrc(lucky);
    lucky = withModbusCrc(lucky + bytesOf({ crc & 0xFF, crc >> 8, 7 }));
    lucky = lucky.substr(0, 6);
    lucky = withModbusCrc(lucky);
    ASSERT_EQ(modbusAnswerLength(lucky), 5u);
    ASSERT_EQ(checkModbusCrc(lucky.substr(0, 5)), CrcVerdict::Ok);
    EXPECT_EQ(modbusLengthCuts(lucky), (std::vector<std::size_t> { 8 }));
}

// One frame fed to the pairing: its port, its bytes and its start in ms after t0.
struct Sent
{
    int port;
    std::string bytes;
    int startMs;
};

struct PairingCase
{
    const char *name;
    int ports;
    std::vector<Sent> frames;
    std::vector<Kind> kinds; // what the records say, in order, the end included
    int address; // whose counts are checked
    AddressStats expected; // response times aside
    std::vector<int> responseMs; // the address's response times
};

void PrintTo(const PairingCase &c, std::ostream *os)
{
    *os << c.name;
}

// Sets only the six counters; response times are checked on their own.
AddressStats counts(std::uint64_t requests, std::uint64_t answers, std::uint64_t noAnswer,
                    std::uint64_t crcBad, std::uint64_t exceptions, std::uint64_t unsolicited)
{
    AddressStats s;
    s.requests = requests;
    s.answers = answers;
    s.noAnswer = noAnswer;
    s.crcBad = crcBad;
    s.exceptions = exceptions;
    s.unsolicited = unsolicited;
    return s;
}

class Pairing : public ::testing::TestWithParam<PairingCase>
{
};

TEST_P(Pairing, CountsAndRecords)
{
    const PairingCase &c = GetParam();
    // The first argument is the number of ports: 1 for two-wire cases, 2 for four-wire.
    ModbusPairing pairing(c.ports, 0);
    const FrameClock::time_point t0(5s);
    // Each frame ends one character time per byte after its start, so an 8-byte request lasts
    // about 8.3 ms at 9600 baud.
    const nanoseconds charTime = characterTime(9600);
    std::vector<ModbusRecord> records;
    for (const Sent &s : c.frames) {
        BusFrame f;
        f.port = s.port;
        f.bytes = s.bytes;
        f.start = t0 + std::chrono::milliseconds(s.startMs);
        f.end = f.start + charTime * static_cast<long>(s.bytes.size());
        pairing.add(f, records);
    }
    // close ends any request still waiting, which is why several expected kind lists end in
    // NoAnswer.
    pairing.close(records);
    std::vector<Kind> kinds;
    for (const ModbusRecord &r : records)
        kinds.push_back(r.kind);
    EXPECT_EQ(kinds, c.kinds);
    // stats() is indexed by the Modbus address.
    const AddressStats &got = pairing.stats()[std::size_t(c.address)];
    EXPECT_EQ(got.requests, c.expected.requests);
    EXPECT_EQ(got.answers, c.expected.answers);
    EXPECT_EQ(got.noAnswer, c.expected.noAnswer);
    EXPECT_EQ(got.crcBad, c.expected.crcBad);
    EXPECT_EQ(got.exceptions, c.expected.exceptions);
    EXPECT_EQ(got.unsolicited, c.expected.unsolicited);
    ASSERT_EQ(got.responseTimes.count(), c.responseMs.size());
    if (!c.responseMs.empty()) {
        const auto maxMs = *std::max_element(c.responseMs.begin(), c.responseMs.end());
        // Request 8 bytes at 9600 baud end 8 characters after their start.
        const double expectMax = maxMs - 8 * charTime.count() / 1e6;
        EXPECT_NEAR(got.responseTimes.max().count() / 1e6, expectMax, 0.01);
    }
}

// Frames start at the given ms; a request of 8 bytes at 9600 baud lasts 8.3 ms.
INSTANTIATE_TEST_SUITE_P(
    Modbus, Pairing,
    ::testing::Values(
        PairingCase { "AnsweredOnTwoWire",
                      1,
                      { { 0, request(1), 0 },
                        { 0, answer(1), 20 },
                        { 0, request(1), 50 },
                        { 0, answer(1), 80 } },
                      { Kind::Request, Kind::Answer, Kind::Request, Kind::Answer },
                      1,
                      counts(2, 2, 0, 0, 0, 0),
                      { 20, 30 } },
        PairingCase { "SilentAddressAndTheEnd",
                      1,
                      { { 0, request(9), 0 }, { 0, request(9), 100 } },
                      { Kind::Request, Kind::NoAnswer, Kind::Request, Kind::NoAnswer },
                      9,
                      counts(2, 0, 2, 0, 0, 0),
                      {} },
        PairingCase { "ExceptionNamed",
                      1,
                      { { 0, request(4, 6), 0 }, { 0, exception(4, 6, 2), 15 } },
                      { Kind::Request, Kind::Exception },
                      4,
                      counts(1, 1, 0, 0, 1, 0),
                      { 15 } },
        PairingCase {
            "BadCrcAnswerEndsTheWait",
            1,
            { { 0, request(2), 0 }, { 0, spoiled(answer(2)), 12 }, { 0, spoiled(request(2)), 40 } },
            { Kind::Request, Kind::BadCrcAnswer, Kind::BadCrc },
            2,
            counts(1, 1, 0, 2, 0, 0),
            { 12 } },
        // A byte count no request has: an answer, and nothing waited for it.
        PairingCase { "AnswerWithoutRequest",
                      1,
                      { { 0, answer(3), 0 }, { 0, request(3), 30 }, { 0, answer(5), 45 } },
                      { Kind::Unsolicited, Kind::Request, Kind::Unsolicited, Kind::NoAnswer },
                      3,
                      counts(1, 0, 1, 0, 0, 1),
                      {} },
        // Write Single Register answers with the request's own bytes; a read sent again is
        // the master trying once more.
        PairingCase { "EchoAnswerAndRetry",
                      1,
                      { { 0, request(5, 6), 0 },
                        { 0, request(5, 6), 12 },
                        { 0, request(5), 30 },
                        { 0, request(5), 300 } },
                      { Kind::Request, Kind::Answer, Kind::Request, Kind::NoAnswer, Kind::Request,
                        Kind::NoAnswer },
                      5,
                      counts(3, 1, 2, 0, 0, 0),
                      { 12 } },
        PairingCase { "BroadcastWaitsForNothing",
                      1,
                      { { 0, request(0, 6), 0 }, { 0, request(1), 20 }, { 0, answer(1), 40 } },
                      { Kind::Broadcast, Kind::Request, Kind::Answer },
                      0,
                      counts(1, 0, 0, 0, 0, 0),
                      {} },
        // Four wires: the port says who sent it, even a frame a request could be.
        PairingCase {
            "FourWireByPort",
            2,
            { { 0, request(6), 0 },
              { 1, request(6), 20 },
              { 1, answer(6), 40 },
              { 0, answer(6), 60 } },
            { Kind::Request, Kind::Answer, Kind::Unsolicited, Kind::Request, Kind::NoAnswer },
            6,
            counts(2, 1, 1, 0, 0, 1),
            { 20 } }),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ModbusPairing, AnswerTimeOutEndsTheWait)
{
    // The third argument is a 500 ms answer time-out.
    ModbusPairing pairing(1, 0, 500ms);
    BusFrame f;
    f.bytes = request(8);
    f.start = FrameClock::time_point(1s);
    f.end = f.start + 8ms;
    std::vector<ModbusRecord> records;
    pairing.add(f, records);
    // At 400 ms after the request ends the time-out has not run out, so only the Request record
    // exists.
    pairing.expire(f.end + 400ms, records);
    EXPECT_EQ(records.size(), 1u);
    pairing.expire(f.end + 600ms, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kind, Kind::NoAnswer);
    // The time-out's text names the function but not the address.
    EXPECT_EQ(modbusRecordText(records[1]), "no answer: Read Holding Registers");
}

TEST(ResponseTimes, PercentilesWithinAMillisecondOfTheExactOnes)
{
    // A fixed seed makes the 20000 samples the same on every run.
    std::mt19937 random(7);
    // The log-normal parameters are in ms: the median is e^2.5, about 12.2 ms, and the tail
    // reaches a few hundred.
    std::lognormal_distribution<double> ms(2.5, 1.0); // a few ms to some hundred
    std::vector<std::int64_t> exact;
    ResponseTimes times;
    for (int i = 0; i < 20000; ++i) {
        const auto ns = std::int64_t(ms(random) * 1e6);
        exact.push_back(ns);
        times.add(nanoseconds(ns));
    }
    std::sort(exact.begin(), exact.end());
    for (const double p : { 0.5, 0.9, 0.99, 1.0 }) {
        // Nearest rank: with n = 20000, p = 0.5 gives rank 10000, exact[9999], and p = 1.0 gives
        // the largest sample.
        const auto rank = std::size_t(std::ceil(p * double(exact.size())));
        EXPECT_NEAR(times.percentile(p).count() / 1e6, exact[rank - 1] / 1e6, 1.0) << p;
    }
    // The maximum must be exact, not within the percentiles' 1 ms.
    EXPECT_EQ(times.max().count(), exact.back());
    // An empty set of times gives a zero median.
    EXPECT_EQ(ResponseTimes().median().count(), 0);
}

} // namespace
} // namespace porvik
