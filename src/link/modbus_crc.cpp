/*
 * Computes CRC-16/MODBUS with a table built at compile time, appends it to bytes low byte first,
 * and judges a received frame's last two bytes against the bytes before them, with a short text
 * for each verdict.
 */
#include "link/modbus_crc.h"

#include <array>

namespace porvik {

namespace {

// Each entry is the register after eight reflected shift steps on one byte value, so modbusCrc
// handles a whole byte per lookup.
constexpr std::array<std::uint16_t, 256> makeTable()
{
    std::array<std::uint16_t, 256> table {};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = makeTable();

} // namespace

std::uint16_t modbusCrc(std::string_view bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const char c : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8)
                                         ^ kTable[(crc ^ static_cast<unsigned char>(c)) & 0xFFu]);
    return crc;
}

std::string withModbusCrc(std::string_view bytes)
{
    const std::uint16_t crc = modbusCrc(bytes);
    std::string out(bytes);
    // Low byte goes first: a CRC of 0x09E4 appends 0xE4, then 0x09.
    out += static_cast<char>(crc & 0xFFu);
    out += static_cast<char>(crc >> 8);
    return out;
}

CrcVerdict checkModbusCrc(std::string_view frame)
{
    if (frame.size() < kModbusMinFrame)
        return CrcVerdict::TooShort;
    // A four-byte frame is checked over its first two bytes only.
    const std::uint16_t crc = modbusCrc(frame.substr(0, frame.size() - 2));
    const auto low = static_cast<unsigned char>(frame[frame.size() - 2]);
    const auto high = static_cast<unsigned char>(frame[frame.size() - 1]);
    return (low == (crc & 0xFFu) && high == (crc >> 8)) ? CrcVerdict::Ok : CrcVerdict::Bad;
}

std::string_view crcVerdictText(CrcVerdict verdict)
{
    switch (verdict) {
    case CrcVerdict::Ok:
        return "CRC OK";
    case CrcVerdict::Bad:
        return "CRC bad";
    case CrcVerdict::TooShort:
        return "too short";
    }
    return {};
}

} // namespace porvik
