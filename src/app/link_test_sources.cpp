/*
 * Answers the link test window from live objects: each call reads the settings, the recorder's
 * link state or a line edit at that moment, and nothing is kept between calls.
 */
#include "app/link_test_sources.h"

#include "app/hex_line.h"
#include "app/main_window.h"
#include "app/session_recorder.h"
#include "link/device_names.h"
#include "link/serial_link.h"
#include "platform/errors.h"

#include <QLineEdit>

namespace porvik {

LinkTestSources::LinkTestSources(const LinkSettings &settings, const SessionRecorder &recorder,
                                 const QLineEdit &textLine, const QLineEdit &hexLine)
    : m_settings(settings)
    , m_recorder(recorder)
    , m_textLine(textLine)
    , m_hexLine(hexLine)
{
}

LinkSettingsSummary LinkTestSources::linkSettings() const
{
    const LinkSettings &settings = m_settings;
    LinkSettingsSummary s;
    s.port = settings.port();
    s.baud = settings.baud();
    // The device the open port really is; the settings file's mapping only while the port
    // number was changed since.
    const LinkState &state = m_recorder.linkState();
    // With port 3 set and port 3 open, the open port's device is shown. Once the settings name
    // port 4, or the state holds no device, the mapping for the set port is used.
    s.device
        = state.port == s.port && !state.device.empty() ? state.device : portDevicePath(s.port);
    s.setDtrBefore = settings.option(SendOption::SetDTR);
    s.setRtsBefore = settings.option(SendOption::SetRTS);
    s.clearDtrAfter = settings.option(SendOption::ClearDTR);
    s.clearRtsAfter = settings.option(SendOption::ClearRTS);
    s.setPriority = settings.option(SendOption::SetPrio);
    s.waitTxEmpty = settings.option(SendOption::WaitTXEmpty);
    s.waitSendChars = settings.option(SendOption::WaitSame);
    return s;
}

std::string LinkTestSources::textLineBytes() const
{
    return latin1Bytes(m_textLine.text());
}

bool LinkTestSources::hexLineBytes(std::string &bytes, std::string &error) const
{
    try {
        // The hex line is turned into Latin-1 bytes first, so a character with no Latin-1 form
        // becomes "?" and fails as a pair, unless it stands alone at the end.
        bytes = parseHexLine(latin1Bytes(m_hexLine.text()));
        return true;
    } catch (const ConvertError &e) {
        error = errorBoxText(e.message());
        return false;
    }
}

} // namespace porvik
