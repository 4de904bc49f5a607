// The link test's frames through the real link: each frame is one SerialLink::send, exactly as
// the Send button makes it, with whatever line control and echo check the settings window has
// ticked, run where the link lives (the program's link thread, see link/link_host.h); what the
// send did (lastSend) becomes the frame's result.
#pragma once

#include "linktest/frame_sender.h"

#include <chrono>
#include <optional>
#include <string>

namespace porvik {

class LinkHost;

// A frame's result that reaches the run later than this after the frame ended on the link was
// held up by the window (a dialog), not by the window's own pace: that much is heldAfter.
inline constexpr std::chrono::milliseconds kHeldAfterFloor { 50 };

class LinkFrameSender final : public FrameSender
{
public:
    // The host must outlive the sender.
    explicit LinkFrameSender(LinkHost &host);

    FrameResult sendFrame(const std::string &bytes) override;
    // The send, then the answer waited for on the link's side (answer_wait.h).
    FrameResult sendRequest(const std::string &bytes,
                            std::chrono::milliseconds timeout) override;
    // "COM3 is not open." while the link is closed.
    std::string notReadyReason() const override;
    void cancel() override;

private:
    FrameResult send(const std::string &bytes, std::optional<std::chrono::milliseconds> timeout);

    LinkHost &m_host;
};

} // namespace porvik
