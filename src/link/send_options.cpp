/*
 * Gives each sending option its caption in the settings window and lists the captions of the
 * options that are on in a SendOptions.
 */
#include "link/send_options.h"

namespace porvik {

std::string_view sendOptionCaption(SendOption option)
{
    switch (option) {
    case SendOption::SetDTR:
        return "Set DTR before";
    case SendOption::SetRTS:
        return "Set RTS before";
    case SendOption::WaitTXEmpty:
        return "Wait TX Empty";
    case SendOption::SetPrio:
        return "SetPriority TC";
    case SendOption::WaitSame:
        return "Wait send chars";
    case SendOption::ClearDTR:
        return "Clear DTR after";
    case SendOption::ClearRTS:
        return "Clear RTS after";
    }
    return {};
}

std::vector<std::string> SendOptions::captions() const
{
    std::vector<std::string> out;
    // Walks the options by their number, so the captions come in the order Send takes its steps;
    // this depends on kSendOptionCount matching the enum.
    for (int i = 0; i < kSendOptionCount; ++i) {
        const auto option = static_cast<SendOption>(i);
        if (has(option))
            out.emplace_back(sendOptionCaption(option));
    }
    return out;
}

} // namespace porvik
