// CRC-16/MODBUS: polynomial 0xA001 (0x8005 reflected), initial value 0xFFFF, no final XOR; on
// the line low byte first. "01 03 00 0A 00 02" carries "E4 09".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porvik {

std::uint16_t modbusCrc(std::string_view bytes);
// bytes followed by their CRC, low byte first.
std::string withModbusCrc(std::string_view bytes);

// What a received frame's last two bytes say about the bytes before them.
enum class CrcVerdict : std::uint8_t {
    Ok,
    Bad,
    // Fewer than kModbusMinFrame bytes: an address, a function code and the CRC.
    TooShort,
};
inline constexpr std::size_t kModbusMinFrame = 4;

CrcVerdict checkModbusCrc(std::string_view frame);
// "CRC OK", "CRC bad", "too short"
std::string_view crcVerdictText(CrcVerdict verdict);

} // namespace porvik
