/*
 * Builds the NewEntry values for link events. Transfers become counted hex dumps, while received
 * data stays raw for the line format to dump later. Link reports are sorted into debug, error or
 * echo-mismatch kinds, and port events become fixed-phrase info or error lines that name the port
 * as "COM" plus its number. Only sendEntry and receiveEntry pass a nonzero byte count.
 */
#include "log/log_entries.h"

#include "log/entry_format.h"

#include <cctype>

namespace porvik {

namespace {

std::string countedHex(std::string_view bytes)
{
    std::string text;
    appendCountedHex(text, bytes);
    return text;
}

std::string portName(int port)
{
    return "COM" + std::to_string(port);
}

// Whether line is "Com485-<digits>:" followed by rest.
bool isLinkReport(std::string_view line, std::string_view rest)
{
    // "Com485-3:Send waiting: x" passes, but "Com485-:…" fails, since at least one digit must come
    // before the colon.
    constexpr std::string_view prefix = "Com485-";
    if (!line.starts_with(prefix))
        return false;
    std::size_t pos = prefix.size();
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])))
        ++pos;
    // The pos < line.size() test guards the colon check when the line ends right after the digits.
    return pos > prefix.size() && pos < line.size() && line[pos] == ':'
        && line.substr(pos + 1).starts_with(rest);
}

} // namespace

NewEntry sendEntry(std::string_view data, const std::vector<std::string> &options)
{
    std::string text = countedHex(data) + "  options: ";
    // With no options the text ends "options: none"; otherwise it lists the names joined by ", ".
    if (options.empty())
        text += "none";
    for (std::size_t i = 0; i < options.size(); ++i)
        text += (i ? ", " : "") + options[i];
    return { EntryKind::Tx, std::move(text), data.size() };
}

NewEntry receiveEntry(std::string_view data)
{
    // Only the bytes: the line format dumps them when the entry is shown, which on a busy line
    // is for few of them.
    return { EntryKind::Rx, std::string(data), data.size() };
}

NewEntry echoOkEntry(std::string_view sent, std::size_t strayBytes)
{
    std::string text = countedHex(sent);
    // Stray bytes are mentioned only when there were some, in the singular for one.
    if (strayBytes > 0)
        text += "  after " + std::to_string(strayBytes)
            + (strayBytes == 1 ? " stray byte" : " stray bytes");
    return { EntryKind::EchoOk, std::move(text), 0 };
}

NewEntry echoMismatchEntry(std::string_view sent, std::string_view echo)
{
    return { EntryKind::EchoMismatch, "sent " + countedHex(sent) + "  got " + countedHex(echo), 0 };
}

NewEntry linkReportEntry(int kind, std::string line)
{
    if (kind == kLinkReportDebug)
        return { EntryKind::Debug, std::move(line), 0 };
    // An error report that is the link's echo report gets the same kind as echoMismatchEntry.
    if (kind == kLinkReportError) {
        const bool echo = isLinkReport(line, "Send waiting: ");
        return { echo ? EntryKind::EchoMismatch : EntryKind::Error, std::move(line), 0 };
    }
    // A kind the link does not use today: kept, not lost.
    return { EntryKind::Info, std::move(line), 0 };
}

NewEntry infoEntry(std::string text)
{
    return { EntryKind::Info, std::move(text), 0 };
}

NewEntry errorEntry(std::string text)
{
    return { EntryKind::Error, std::move(text), 0 };
}

NewEntry portOpenedEntry(int port, std::string_view device, int baud)
{
    std::string text = portName(port) + " opened: ";
    text += device;
    // The framing text is always 8N1; only the baud comes from the caller.
    text += ", " + std::to_string(baud) + " baud, 8N1";
    return infoEntry(std::move(text));
}

NewEntry portOpenFailedEntry(int port, std::string_view reason)
{
    std::string text = portName(port) + " could not be opened: ";
    text += reason;
    return errorEntry(std::move(text));
}

NewEntry portClosedEntry(int port)
{
    return infoEntry(portName(port) + " closed");
}

NewEntry deviceLostEntry(int port, std::string_view device, std::string_view reason)
{
    std::string text = portName(port) + " lost: ";
    text += device;
    text += ": ";
    text += reason;
    return errorEntry(std::move(text));
}

NewEntry deviceBackEntry(int port, std::string_view device)
{
    std::string text = portName(port) + " back: ";
    text += device;
    return infoEntry(std::move(text));
}

NewEntry priorityRefusedEntry(std::string_view reason)
{
    std::string text = "Real-time priority refused: ";
    text += reason;
    return errorEntry(std::move(text));
}

} // namespace porvik
