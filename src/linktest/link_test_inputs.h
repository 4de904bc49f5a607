// What the link test window asks of the rest of the program, at the moment it needs it: the
// link's current settings and the main window's text line and hex line, and the link's port
// for a two-port run.
#pragma once

#include "linktest/link_test_report.h"

#include <string>

namespace porvik {

class LinkTestInputs
{
public:
    virtual ~LinkTestInputs() = default;
    virtual LinkSettingsSummary linkSettings() const = 0;
    // The text line's bytes (one character one byte).
    virtual std::string textLineBytes() const = 0;
    // The hex line's bytes; false with the error text when the line does not parse.
    virtual bool hexLineBytes(std::string &bytes, std::string &error) const = 0;
    // "Append CRC-16 (Modbus)" is ticked: each frame carries its CRC.
    virtual bool appendCrc() const { return false; }
    // A two-port run opens the link's port on a link of its own, at the rates it tries: the
    // link lets the port go first (true when it was open) and takes it back after the run.
    virtual bool lendPort() { return false; }
    virtual void takePortBack() { }
};

} // namespace porvik
