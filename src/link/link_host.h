// LinkHost: where a link lives for those who use it step by step, as the link test's frames do.
// The program's link lives on a thread of its own (link_thread.h), and the window that holds it
// runs a step there while its own events go on; DirectLinkHost runs the steps at once on the
// caller's thread, for a link nobody else touches.
#pragma once

#include "link/serial_link.h"

#include <functional>

namespace porvik {

class LinkHost
{
public:
    using Step = std::function<void(SerialLink &)>;

    virtual ~LinkHost() = default;
    // Runs step where the link lives and returns once it has run, or once the caller's
    // program is ending (then false, and the step may still be running).
    virtual bool runOnLink(const Step &step) = 0;
    // Ends the port waits of the step that runs now.
    virtual void cancelWaits() = 0;
    virtual bool linkOpen() const = 0;
    // The port number the settings name now.
    virtual int portNumber() const = 0;
};

class DirectLinkHost final : public LinkHost
{
public:
    explicit DirectLinkHost(SerialLink &link)
        : m_link(link)
    {
    }
    bool runOnLink(const Step &step) override
    {
        step(m_link);
        return true;
    }
    void cancelWaits() override { }
    bool linkOpen() const override { return m_link.isOpen(); }
    int portNumber() const override { return m_link.settings().port(); }

private:
    SerialLink &m_link;
};

} // namespace porvik
