/*
 * Names Modbus function and exception codes, works out how long a request or an answer must be
 * from its function code (and, for some functions, a byte count inside the frame), and uses those
 * lengths to split a run of bytes into frames. Every length counts address, function, data and the
 * two CRC bytes. modbusLengthCuts walks the bytes from the front. At each position it asks both
 * length functions and stops when what remains is one whole frame with a good CRC. Otherwise it
 * cuts at the first known length whose CRC checks out, or after which a good frame begins, and it
 * stops when neither holds.
 */
#include "monitor/modbus_rtu.h"

#include "link/modbus_crc.h"

#include <array>
#include <cstdio>

namespace porvik {

namespace {

// Reads a char as an unsigned byte, so codes above 0x7F come out as 128..255 and not as negative
// values; the caller keeps i below s.size().
std::uint8_t byteAt(std::string_view s, std::size_t i)
{
    return static_cast<std::uint8_t>(s[i]);
}

// Formats a code that has no name, e.g. what "Function" and code 0x41 give "Function 0x41"; 32
// bytes hold a short prefix plus the space and the four hex characters.
std::string hexName(const char *what, std::uint8_t code)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%02X", what, code);
    return text;
}

// A byte count at index, plus the bytes around it.
std::optional<std::size_t> countedLength(std::string_view frame, std::size_t index,
                                         std::size_t fixed)
{
    // Without the byte count the length is unknown, so a frame too short to reach index gives
    // nothing rather than a guess.
    if (frame.size() <= index)
        return std::nullopt;
    // Example: a Write Multiple Registers request with 4 at index 6 gives 9 + 4 = 13 bytes, that
    // is address, function, start (2), quantity (2), count, 4 data bytes and CRC (2).
    return fixed + byteAt(frame, index);
}

} // namespace

std::string modbusFunctionName(std::uint8_t function)
{
    // The exception bit is masked off, so an exception answer such as 0x83 is named after function
    // 3; an unnamed code is also printed without the bit.
    switch (function & ~kModbusExceptionBit) {
    case 1:
        return "Read Coils";
    case 2:
        return "Read Discrete Inputs";
    case 3:
        return "Read Holding Registers";
    case 4:
        return "Read Input Registers";
    case 5:
        return "Write Single Coil";
    case 6:
        return "Write Single Register";
    case 7:
        return "Read Exception Status";
    case 8:
        return "Diagnostics";
    case 11:
        return "Get Comm Event Counter";
    case 12:
        return "Get Comm Event Log";
    case 15:
        return "Write Multiple Coils";
    case 16:
        return "Write Multiple Registers";
    case 17:
        return "Report Server ID";
    case 20:
        return "Read File Record";
    case 21:
        return "Write File Record";
    case 22:
        return "Mask Write Register";
    case 23:
        return "Read/Write Multiple Registers";
    case 24:
        return "Read FIFO Queue";
    case 43:
        return "Encapsulated Interface Transport";
    default:
        return hexName("Function", function & ~kModbusExceptionBit);
    }
}

std::string modbusExceptionName(std::uint8_t code)
{
    switch (code) {
    case 1:
        return "Illegal Function";
    case 2:
        return "Illegal Data Address";
    case 3:
        return "Illegal Data Value";
    case 4:
        return "Server Device Failure";
    case 5:
        return "Acknowledge";
    case 6:
        return "Server Device Busy";
    case 8:
        return "Memory Parity Error";
    case 10:
        return "Gateway Path Unavailable";
    case 11:
        return "Gateway Target Device Failed to Respond";
    default:
        return hexName("Exception", code);
    }
}

std::optional<std::size_t> modbusRequestLength(std::string_view frame)
{
    if (frame.size() < 2)
        return std::nullopt;
    // Only byte 1, the function code, decides: address, function, two 2-byte fields and CRC make
    // 8, and address, function and CRC alone make 4.
    switch (byteAt(frame, 1)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
        return 8;
    case 7:
    case 11:
    case 12:
    case 17:
        return 4;
    case 15:
    case 16:
        // The byte count of the data to write sits at index 6, after address, function, start and
        // quantity.
        return countedLength(frame, 6, 9);
    case 22:
        return 10;
    case 23:
        // Read/Write Multiple Registers carries its write byte count at index 10, after the read
        // and the write fields, so the length is 13 plus that count.
        return countedLength(frame, 10, 13);
    case 24:
        return 6;
    default:
        return std::nullopt;
    }
}

std::optional<std::size_t> modbusAnswerLength(std::string_view frame)
{
    if (frame.size() < 2)
        return std::nullopt;
    const std::uint8_t function = byteAt(frame, 1);
    // Any exception answer is address, function, exception code and CRC, 5 bytes, whatever the
    // function.
    if (function & kModbusExceptionBit)
        return 5;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 17:
    case 23:
        // Read answers carry a byte count right after the function code: 5 bytes (address,
        // function, count, CRC) plus the count, e.g. a count of 4 gives 9.
        return countedLength(frame, 2, 5);
    case 5:
    case 6:
    case 8:
    case 11:
    case 15:
    case 16:
        return 8;
    case 7:
        return 5;
    case 22:
        return 10;
    default:
        return std::nullopt;
    }
}

namespace {

bool goodAt(std::string_view bytes, std::optional<std::size_t> length)
{
    // A length is used only if it is known, at least kModbusMinFrame, no longer than the bytes at
    // hand, and the CRC over exactly that prefix checks out.
    return length && *length >= kModbusMinFrame && *length <= bytes.size()
        && checkModbusCrc(bytes.substr(0, *length)) == CrcVerdict::Ok;
}

// The bytes begin with a whole Modbus frame of known length and good CRC.
bool beginsWithFrame(std::string_view bytes)
{
    // Either reading of the function code may hold, because the direction of the bytes is not
    // known here.
    return goodAt(bytes, modbusRequestLength(bytes)) || goodAt(bytes, modbusAnswerLength(bytes));
}

} // namespace

std::vector<std::size_t> modbusLengthCuts(std::string_view bytes)
{
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::string_view rest = bytes.substr(at);
        const auto request = modbusRequestLength(rest);
        const auto answer = modbusAnswerLength(rest);
        // What remains is one frame of its known length: nothing to cut (a CRC that happens
        // to check out at a shorter length is no end).
        if ((request == rest.size() || answer == rest.size())
            && checkModbusCrc(rest) == CrcVerdict::Ok)
            break;
        std::size_t cut = 0;
        for (const auto length : { request, answer }) {
            // A length equal to the rest was already decided above, and cutting there would leave
            // an empty piece, so only lengths shorter than the rest are tried.
            if (!length || *length < kModbusMinFrame || *length >= rest.size())
                continue;
            // A good CRC ends it; a bad one too when a good frame follows (a spoiled frame
            // between two whole ones, all read at once).
            if (goodAt(rest, length) || beginsWithFrame(rest.substr(*length))) {
                cut = *length;
                break;
            }
        }
        // No known length ends a frame here, so the rest stays one piece.
        if (cut == 0)
            break;
        cuts.push_back(cut);
        at += cut;
    }
    // The remainder is appended in every case, so the lengths add up to bytes.size(); empty bytes
    // give a single 0.
    cuts.push_back(bytes.size() - at);
    return cuts;
}

} // namespace porvik
