// What the link test window reads from the rest of the program: the link's settings as the
// settings window holds them, the device the port leads to, and the main window's text line
// and hex line, each read at the moment the window asks.
#pragma once

#include "linktest/link_test_inputs.h"

#include <functional>

class QLineEdit;

namespace porvik {

class LinkSettings;
class SessionRecorder;

class LinkTestSources final : public LinkTestInputs
{
public:
    // All four must outlive the sources.
    LinkTestSources(const LinkSettings &settings, const SessionRecorder &recorder,
                    const QLineEdit &textLine, const QLineEdit &hexLine);

    LinkSettingsSummary linkSettings() const override;
    // One byte per character, as the Send button sends it.
    std::string textLineBytes() const override;
    // As Send&Hex reads it; error is the text its box would show.
    bool hexLineBytes(std::string &bytes, std::string &error) const override;
    bool appendCrc() const override { return m_appendCrc && m_appendCrc(); }
    // Where "Append CRC-16 (Modbus)" is read; none: off.
    void setAppendCrc(std::function<bool()> appendCrc) { m_appendCrc = std::move(appendCrc); }
    bool lendPort() override { return m_lend && m_lend(); }
    void takePortBack() override
    {
        if (m_takeBack)
            m_takeBack();
    }
    // How the link lets its port go (true when it was open) and takes it back; none: it keeps
    // it.
    void setPortLending(std::function<bool()> lend, std::function<void()> takeBack)
    {
        m_lend = std::move(lend);
        m_takeBack = std::move(takeBack);
    }

private:
    const LinkSettings &m_settings;
    const SessionRecorder &m_recorder;
    const QLineEdit &m_textLine;
    const QLineEdit &m_hexLine;
    std::function<bool()> m_appendCrc;
    std::function<bool()> m_lend;
    std::function<void()> m_takeBack;
};

} // namespace porvik
