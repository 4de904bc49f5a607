// The bytes of each frame of a link test: a fixed line (the text line or the hex line), a
// counting pattern that runs on across frames, or seeded random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace porvik {

enum class PayloadKind { TextLine, HexLine, Counting, Random };

inline constexpr std::size_t kMaxFrameBytes = 255;

// "text line", "hex line", "counting pattern", "random bytes".
const char *payloadKindText(PayloadKind kind);

class FramePayload
{
public:
    // fixedBytes is the frame for the text and the hex line (cut to 255 bytes); length (1 to
    // 255) is the frame length of the counting pattern and random bytes, seed the start of
    // the random sequence.
    FramePayload(PayloadKind kind, std::string fixedBytes, std::size_t length, uint64_t seed);

    PayloadKind kind() const { return m_kind; }
    std::size_t length() const;
    // The next frame. Counting frames continue where the previous one stopped (…, FE, FF, 00,
    // …); random frames come from the seed alone, so the same seed gives the same frames on
    // every machine.
    std::string next();

private:
    PayloadKind m_kind;
    std::string m_fixed;
    std::size_t m_length;
    uint8_t m_counter = 0;
    // mt19937_64's output is fixed by the standard; the standard distributions are not,
    // so bytes are taken from its output directly.
    std::mt19937_64 m_random;
    uint64_t m_word = 0;
    int m_wordBytes = 0;
};

} // namespace porvik
