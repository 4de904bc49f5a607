/*
 * Turns the driver's reported latency timer into the monitor's time resolution and a sentence
 * describing it. The sentence always names the low-latency state, with the driver's refusal text
 * when it gives one. The resolution counts as coarse when it exceeds the inner frame gap at the
 * given baud.
 */
#include "monitor/read_resolution.h"

#include "link/frame_split.h"

#include <cstdio>

namespace porvik {

namespace {

std::string milliseconds(std::chrono::nanoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(t.count()) / 1e6);
    std::string s(text);
    // Trailing zeros go, then a bare point: 16 ms gives "16.00", then "16".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s + " ms";
}

} // namespace

ReadResolution readResolution(const LineDriverState &state, int baud)
{
    ReadResolution r;
    const std::string latency = state.lowLatencyOn ? "low latency on"
        : state.lowLatencyWanted
        ? "low latency refused" + (state.lowLatencyText.empty() ? "" : ": " + state.lowLatencyText)
        : "low latency off";
    // A negative timer is taken as unstated, so time stays empty and coarse stays false.
    if (state.latencyTimerMs < 0) {
        r.text = "Time resolution: not stated by the driver (no latency timer; " + latency + ")";
        return r;
    }
    r.time = std::chrono::milliseconds(state.latencyTimerMs);
    r.text = "Time resolution " + milliseconds(*r.time) + " (latency timer, " + latency + ")";
    const auto inner = defaultFrameGaps(baud).innerGap;
    if (*r.time > inner) {
        r.coarse = true;
        r.text += "; coarser than 1.5 characters (" + milliseconds(inner) + " at "
            + std::to_string(baud)
            + " baud): silences inside frames go unseen and held frames are cut by Modbus "
              "length only";
    }
    return r;
}

} // namespace porvik
