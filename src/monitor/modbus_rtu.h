// What a Modbus RTU frame says by its shape: the names of function and exception codes, and
// the lengths a request and an answer of a function code have (address, function, data, CRC).
// A known length lets frames that reached us without the silence between them (an adapter's
// latency timer merges them) be cut apart where a CRC checks out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

inline constexpr std::uint8_t kModbusExceptionBit = 0x80;
inline constexpr std::uint8_t kModbusBroadcast = 0;

// "Read Holding Registers"; "Function 0x41" for a code without a name. The exception bit is
// ignored.
std::string modbusFunctionName(std::uint8_t function);
// "Illegal Data Address"; "Exception 0x0C" for a code without a name.
std::string modbusExceptionName(std::uint8_t code);

// The length of a request and of an answer that begin with frame's bytes, when the function
// code fixes it and enough bytes are there to tell (a byte count); nothing otherwise.
std::optional<std::size_t> modbusRequestLength(std::string_view frame);
std::optional<std::size_t> modbusAnswerLength(std::string_view frame);

// The lengths of the Modbus frames of known length that bytes is made of, in order: each with
// a good CRC, or with a bad one where a good frame follows it; the last piece is what remains
// (it may be a frame of its own or not). One length, bytes.size(), when nothing can be cut.
std::vector<std::size_t> modbusLengthCuts(std::string_view bytes);

} // namespace porvik
