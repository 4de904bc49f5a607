// Line errors on the bytes they hit. With termios INPCK|PARMRK and IGNBRK off, the terminal
// layer marks each byte the UART received with a parity or framing error as 0xFF 0x00 <byte>,
// a break as 0xFF 0x00 0x00, and doubles a data 0xFF so it cannot be taken for a mark.
// ParmrkDecoder undoes that: the bytes as they were on the line (a break reads as a 0x00, as
// the UART itself reads it), and where the marks were. It keeps its state between chunks, as a
// mark may be cut by a read.
//
// The terminal layer writes a parity error and a framing error alike, and a marked 0x00 reads
// exactly as a break; on an 8N1 line there is no parity, so a marked byte is a framing error.
// The driver's TIOCGICOUNT counters tell the kinds apart in total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

enum class LineMark : std::uint8_t {
    Error, // parity or framing error on this byte
    Break, // a break (or a 0x00 received with an error)
};

struct MarkedByte
{
    std::size_t offset = 0; // in the bytes it came with
    LineMark mark = LineMark::Error;
    bool operator==(const MarkedByte &) const = default;
};

// Received bytes with their line errors.
struct MarkedBytes
{
    std::string bytes;
    std::vector<MarkedByte> marks; // ascending offsets into bytes

    bool operator==(const MarkedBytes &) const = default;
};

// "framing or parity error", "break"
std::string_view lineMarkText(LineMark mark);

class ParmrkDecoder
{
public:
    // Appends the decoded bytes of a chunk read from the port to out; a mark cut by the end of
    // the chunk completes with the next one.
    void decode(std::string_view raw, MarkedBytes &out);
    // Inside a mark or a doubled 0xFF, waiting for the rest.
    bool pending() const { return m_state != State::Plain; }
    // Forgets a cut mark (the port was reopened).
    void reset() { m_state = State::Plain; }

private:
    enum class State : std::uint8_t { Plain, AfterFf, AfterFf00 };
    State m_state = State::Plain;
};

} // namespace porvik
