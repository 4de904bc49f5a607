/*
 * Produces each test frame's bytes: the fixed line as it is, a byte counter that runs on across
 * frames, or bytes cut from a seeded mt19937_64. Lengths are bounded to kMaxFrameBytes at
 * construction. next keeps the counter and any unused bytes of the last random word between calls,
 * so each frame depends on all earlier calls.
 */
#include "linktest/frame_payload.h"

#include <algorithm>
#include <utility>

namespace porvik {

const char *payloadKindText(PayloadKind kind)
{
    switch (kind) {
    case PayloadKind::TextLine:
        return "text line";
    case PayloadKind::HexLine:
        return "hex line";
    case PayloadKind::Counting:
        return "counting pattern";
    case PayloadKind::Random:
        break;
    }
    return "random bytes";
}

FramePayload::FramePayload(PayloadKind kind, std::string fixedBytes, std::size_t length,
                           uint64_t seed)
    : m_kind(kind)
    , m_fixed(std::move(fixedBytes))
    , m_length(std::clamp<std::size_t>(length, 1, kMaxFrameBytes))
    , m_random(seed)
{
    if (m_fixed.size() > kMaxFrameBytes)
        m_fixed.resize(kMaxFrameBytes);
}

std::size_t FramePayload::length() const
{
    return m_kind == PayloadKind::TextLine || m_kind == PayloadKind::HexLine ? m_fixed.size()
                                                                             : m_length;
}

std::string FramePayload::next()
{
    switch (m_kind) {
    case PayloadKind::TextLine:
    case PayloadKind::HexLine:
        return m_fixed;
    case PayloadKind::Counting: {
        std::string frame(m_length, '\0');
        for (char &c : frame)
            c = static_cast<char>(m_counter++);
        return frame;
    }
    case PayloadKind::Random:
        break;
    }
    std::string frame(m_length, '\0');
    for (char &c : frame) {
        // Each 64-bit word yields eight bytes, lowest first, and unused ones carry into the next
        // frame: after a 5-byte frame, the next starts with that word's last 3 bytes.
        if (m_wordBytes == 0) {
            m_word = m_random();
            m_wordBytes = 8;
        }
        c = static_cast<char>(m_word & 0xFF);
        m_word >>= 8;
        --m_wordBytes;
    }
    return frame;
}

} // namespace porvik
