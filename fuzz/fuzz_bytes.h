// What the fuzz targets share: a reader that turns the fuzzer's bytes into small values front
// to back (zeros once the bytes run out, so every input is a valid program), and the check
// that stops the run with a message when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

class ByteReader
{
public:
    ByteReader(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool empty() const { return m_pos >= m_size; }
    std::size_t left() const { return m_size - m_pos; }

    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    std::uint64_t bytes(int count)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < count; ++i)
            v |= std::uint64_t(byte()) << (8 * i);
        return v;
    }

    std::string text(std::size_t count)
    {
        count = count < left() ? count : left();
        std::string s(reinterpret_cast<const char *>(m_data + m_pos), count);
        m_pos += count;
        return s;
    }

    double rawDouble()
    {
        const std::uint64_t bits = bytes(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

[[noreturn]] inline void fail(const std::string &what)
{
    std::fprintf(stderr, "\nPROPERTY FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The text as C escapes, for the failure messages.
inline std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

inline std::string num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

} // namespace fuzz

// Stops the run when the property does not hold; the message is built only then, since
// building it for every passing check would cost most of the executions.
#define FUZZ_CHECK(ok, message)                                                                    \
    do {                                                                                           \
        if (!(ok))                                                                                 \
            ::fuzz::fail(message);                                                                 \
    } while (false)
