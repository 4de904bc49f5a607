// The words the link and those who watch it share: the short string a Send takes, and the
// seven sending options, one by one and as the set a Send ran with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

// At most 255 bytes of any value; what send takes and receive gives.
using ShortString = std::string;
inline constexpr std::size_t kShortStringMax = 255;

// In the order Send takes its steps.
enum class SendOption { SetDTR, SetRTS, WaitTXEmpty, SetPrio, WaitSame, ClearDTR, ClearRTS };
inline constexpr int kSendOptionCount = 7;

// The option's caption in the settings window: "Set DTR before", "Wait send chars", …
std::string_view sendOptionCaption(SendOption option);

// Which options were on, one bit each.
class SendOptions
{
public:
    bool has(SendOption option) const { return (m_bits >> bit(option)) & 1u; }
    void set(SendOption option, bool on)
    {
        m_bits = on ? m_bits | (1u << bit(option)) : m_bits & ~(1u << bit(option));
    }
    bool none() const { return m_bits == 0; }
    // The captions of the options that are on, in the order Send takes its steps.
    std::vector<std::string> captions() const;

    friend bool operator==(SendOptions, SendOptions) = default;

private:
    static unsigned bit(SendOption option) { return static_cast<unsigned>(option); }
    std::uint8_t m_bits = 0;
};

} // namespace porvik
