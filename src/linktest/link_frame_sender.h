// The link test's frames through the real link: each frame is one SerialLink::send, exactly as
// the Send button makes it, with whatever line control and echo check the settings window has
// ticked; what the send did (lastSend) becomes the frame's result.
#pragma once

#include "linktest/frame_sender.h"

#include <functional>
#include <string>

namespace porvik {

class SerialLink;

class LinkFrameSender final : public FrameSender
{
public:
    // beforeFrame runs just before each send. A send empties the input queue first, so bytes
    // the far end sent between frames are lost unless someone takes them there: the program
    // moves them into its panes. The link must outlive the sender.
    explicit LinkFrameSender(SerialLink &link, std::function<void()> beforeFrame = {});

    FrameResult sendFrame(const std::string &bytes) override;
    // "COM3 is not open." while the link is closed.
    std::string notReadyReason() const override;

private:
    SerialLink &m_link;
    std::function<void()> m_beforeFrame;
};

} // namespace porvik
