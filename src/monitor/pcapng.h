// The pcapng blocks a capture is made of, little-endian, each padded to 4 bytes: a section
// header, one interface description per port, and one enhanced packet per frame or event.
// Timestamps are in nanoseconds since 1970 (if_tsresol 9).
//
// Two link types carry the frames:
// - LINKTYPE_RTAC_SERIAL (250): a 12-byte header, then the frame's bytes: the time in seconds
//   and microseconds (big-endian, 4 bytes each), an event byte, a control-line byte and two
//   bytes of footer (zero).
// - LINKTYPE_WIRESHARK_UPPER_PDU (252): tags, each a big-endian 2-byte type and 2-byte length,
//   then the frame's bytes; tag 12 names the dissector ("mbrtu": Modbus RTU, CRC included),
//   tags 25 and 26 the source and destination port (Modbus decodes a frame from port 502 as an
//   answer and one to it as a request), tag 0 of length 0 ends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porvik {

inline constexpr std::uint16_t kLinkTypeRtacSerial = 250;
inline constexpr std::uint16_t kLinkTypeUpperPdu = 252;

// The RTAC event byte.
enum class RtacEvent : std::uint8_t {
    StatusChange = 0x00,
    TxStart = 0x01,
    RxStart = 0x02,
    TxEnd = 0x03,
    RxEnd = 0x04,
    DataLost = 0x05,
    CaptureComplete = 0x06,
    FramingError = 0x07,
    ParityError = 0x08,
    Break = 0x09,
    Overflow = 0x0A,
};

// The RTAC control-line bits.
inline constexpr std::uint8_t kRtacCts = 0x01;
inline constexpr std::uint8_t kRtacDcd = 0x02;
inline constexpr std::uint8_t kRtacDsr = 0x04;
inline constexpr std::uint8_t kRtacRts = 0x08;
inline constexpr std::uint8_t kRtacDtr = 0x10;

// epb_flags' direction bits.
enum class PacketDirection : std::uint8_t { Unknown = 0, Inbound = 1, Outbound = 2 };

std::string pcapngSectionHeader(std::string_view application);
std::string pcapngInterface(std::uint16_t linkType, std::string_view name);
// data is the packet as the link type has it; comment empty for none.
std::string pcapngPacket(std::uint32_t interface, std::int64_t timeNs, std::string_view data,
                         PacketDirection direction, std::string_view comment);

// The RTAC header and the bytes.
std::string rtacSerialRecord(std::int64_t timeNs, RtacEvent event, std::uint8_t lines,
                             std::string_view bytes);
// The exported-PDU tags naming dissector, and the bytes. srcPort/dstPort 0: left out.
std::string upperPduRecord(std::string_view dissector, std::uint32_t srcPort, std::uint32_t dstPort,
                           std::string_view bytes);

} // namespace porvik
