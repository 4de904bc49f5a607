// A far end for link tests that answers each frame as a test tells it, and a clock the tests
// move.
#pragma once

#include "linktest/frame_sender.h"
#include "linktest/run_clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace porvik::test {

class ManualClock final : public RunClock
{
public:
    std::chrono::nanoseconds now() const override { return t; }
    std::chrono::nanoseconds t { std::chrono::seconds(1000) };
};

// Echoes every frame whole, after 1000 + (n mod 100) microseconds for frame n (numbered from
// 1), unless `fault` changes the result first. Each frame moves the clock by its round trip.
class FakeFarEnd final : public FrameSender
{
public:
    explicit FakeFarEnd(ManualClock *clock = nullptr)
        : m_clock(clock)
    {
    }

    FrameResult sendFrame(const std::string &bytes) override
    {
        ++frames;
        FrameResult r;
        r.sent = bytes;
        r.written = bytes.size();
        r.echoExpected = echoCheck;
        if (echoCheck)
            r.echo = bytes;
        r.roundTrip = std::chrono::microseconds(1000 + frames % 100);
        if (fault)
            fault(frames, r);
        judgeEcho(r);
        if (m_clock)
            m_clock->t += r.roundTrip;
        sentFrames.push_back(bytes);
        if (onFrame)
            onFrame(frames);
        return r;
    }
    std::string notReadyReason() const override { return notReady; }

    bool echoCheck = true;
    std::function<void(uint64_t frame, FrameResult &result)> fault;
    std::function<void(uint64_t frame)> onFrame; // runs inside the send, after the frame
    std::string notReady;
    uint64_t frames = 0;
    std::vector<std::string> sentFrames;

private:
    ManualClock *m_clock;
};

} // namespace porvik::test
