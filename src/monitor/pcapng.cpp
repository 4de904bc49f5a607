/*
 * Builds the byte strings of a pcapng capture. Little-endian helpers append integers, option()
 * appends a code, a length and a value padded to 4 bytes, and block() wraps a body with its type
 * and its total length at both ends. The section header, interface and packet functions each build
 * a body whose options close with an end option. rtacSerialRecord and upperPduRecord build,
 * big-endian, the data a packet of each link type holds.
 */
#include "monitor/pcapng.h"

namespace porvik {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;

constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptComment = 1;
constexpr std::uint16_t kShbUserAppl = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfTsresol = 9;
constexpr std::uint16_t kEpbFlags = 2;

constexpr std::uint16_t kTagEnd = 0;
constexpr std::uint16_t kTagDissectorName = 12;
constexpr std::uint16_t kTagSrcPort = 25;
constexpr std::uint16_t kTagDstPort = 26;

void le16(std::string &out, std::uint16_t v)
{
    out += char(v & 0xFF);
    out += char(v >> 8);
}

void le32(std::string &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

void be16(std::string &out, std::uint16_t v)
{
    out += char(v >> 8);
    out += char(v & 0xFF);
}

void be32(std::string &out, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out += char((v >> (8 * i)) & 0xFF);
}

void pad4(std::string &out)
{
    while (out.size() % 4 != 0)
        out += '\0';
}

void option(std::string &out, std::uint16_t code, std::string_view value)
{
    le16(out, code);
    // The length is the unpadded value size and the padding follows it, so a 5-byte value takes 4
    // + 5 + 3 = 12 bytes.
    le16(out, std::uint16_t(value.size()));
    out += value;
    pad4(out);
}

// Wraps a block body (everything after the length) with its type and both lengths.
std::string block(std::uint32_t type, std::string body)
{
    pad4(body);
    // The total counts the type and both length fields (12 bytes) plus the padded body, so a
    // 20-byte body gives 32.
    const auto total = std::uint32_t(body.size() + 12);
    std::string out;
    out.reserve(total);
    le32(out, type);
    le32(out, total);
    out += body;
    le32(out, total);
    return out;
}

} // namespace

std::string pcapngSectionHeader(std::string_view application)
{
    std::string body;
    le32(body, kByteOrderMagic);
    le16(body, 1); // major
    le16(body, 0); // minor
    le32(body, 0xFFFFFFFF); // section length: not given
    // The second half of the 64-bit section length; both halves all ones together mean not given.
    le32(body, 0xFFFFFFFF);
    option(body, kShbUserAppl, application);
    option(body, kOptEnd, {});
    return block(kSectionHeader, std::move(body));
}

std::string pcapngInterface(std::uint16_t linkType, std::string_view name)
{
    std::string body;
    le16(body, linkType);
    le16(body, 0); // reserved
    le32(body, 0); // no snap length
    if (!name.empty())
        option(body, kIfName, name);
    option(body, kIfTsresol, std::string_view("\x09", 1)); // 10^-9 s
    option(body, kOptEnd, {});
    return block(kInterfaceDescription, std::move(body));
}

std::string pcapngPacket(std::uint32_t interface, std::int64_t timeNs, std::string_view data,
                         PacketDirection direction, std::string_view comment)
{
    std::string body;
    body.reserve(data.size() + comment.size() + 48);
    const auto t = std::uint64_t(timeNs);
    le32(body, interface);
    // The 64-bit nanosecond count is written as its high word, then its low word.
    le32(body, std::uint32_t(t >> 32));
    le32(body, std::uint32_t(t & 0xFFFFFFFF));
    // Captured and original length are both the whole data, so nothing is marked as cut.
    le32(body, std::uint32_t(data.size()));
    le32(body, std::uint32_t(data.size()));
    body += data;
    pad4(body);
    // The end option is written only when some option was, so a packet with neither comment nor
    // direction ends right after its padded data.
    const bool options = !comment.empty() || direction != PacketDirection::Unknown;
    if (!comment.empty())
        option(body, kOptComment, comment);
    if (direction != PacketDirection::Unknown) {
        std::string flags;
        // The flags word carries the direction value in its low bits: Inbound 1, Outbound 2.
        le32(flags, std::uint32_t(direction));
        option(body, kEpbFlags, flags);
    }
    if (options)
        option(body, kOptEnd, {});
    return block(kEnhancedPacket, std::move(body));
}

std::string rtacSerialRecord(std::int64_t timeNs, RtacEvent event, std::uint8_t lines,
                             std::string_view bytes)
{
    std::string out;
    out.reserve(12 + bytes.size());
    // A negative time writes 0 seconds and 0 microseconds. For 1500000123 ns, seconds is 1 and
    // micros is 500000, dropping the last 123 ns.
    const std::int64_t seconds = timeNs >= 0 ? timeNs / 1000000000 : 0;
    const std::int64_t micros = timeNs >= 0 ? (timeNs % 1000000000) / 1000 : 0;
    be32(out, std::uint32_t(seconds));
    be32(out, std::uint32_t(micros));
    out += char(event);
    out += char(lines);
    be16(out, 0); // footer
    out += bytes;
    return out;
}

std::string upperPduRecord(std::string_view dissector, std::uint32_t srcPort, std::uint32_t dstPort,
                           std::string_view bytes)
{
    std::string out;
    if (!dissector.empty()) {
        std::string name(dissector);
        // The length written is the padded one, so "mbrtu" goes out as 8 bytes with length 8.
        pad4(name); // NUL-padded, as Wireshark's own writers do
        be16(out, kTagDissectorName);
        be16(out, std::uint16_t(name.size()));
        out += name;
    }
    // A port of 0 leaves its tag out.
    if (srcPort != 0) {
        be16(out, kTagSrcPort);
        be16(out, 4);
        be32(out, srcPort);
    }
    if (dstPort != 0) {
        be16(out, kTagDstPort);
        be16(out, 4);
        be32(out, dstPort);
    }
    // The end tag is always written, even when no other tag is.
    be16(out, kTagEnd);
    be16(out, 0);
    out += bytes;
    return out;
}

} // namespace porvik
