// For tests of the link test's window: the inputs it reads, as plain fields, and a wait for a
// run's end that runs a real event loop.
#pragma once

#include "linktest/link_test_inputs.h"
#include "linktest/link_test_window.h"

#include <QEventLoop>
#include <QTimer>

#include <string>

namespace porvik::test {

// The link's settings and the main window's lines, as plain fields.
struct FakeInputs final : LinkTestInputs
{
    LinkSettingsSummary settings { 3, "loop://", 9600 };
    std::string text = "Kissa";
    std::string hex = "\x01\x02\xFF";
    std::string hexError; // non-empty: the hex line does not parse

    FakeInputs() { settings.waitSendChars = true; }

    LinkSettingsSummary linkSettings() const override { return settings; }
    std::string textLineBytes() const override { return text; }
    bool hexLineBytes(std::string &bytes, std::string &error) const override
    {
        if (!hexError.empty()) {
            error = hexError;
            return false;
        }
        bytes = hex;
        return true;
    }
};

// Runs a real event loop, as the program does (QTest::qWaitFor sleeps between its passes,
// which would space the frames out).
inline bool waitForEnd(const LinkTestWindow &window)
{
    QEventLoop loop;
    QTimer check;
    check.callOnTimeout([&] {
        if (!window.running())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return !window.running();
}

} // namespace porvik::test
