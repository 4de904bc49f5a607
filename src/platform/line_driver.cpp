/*
 * Turns the kernel's RS-485 settings and the driver's line error counters into log phrases, and
 * subtracts counter readings. rs485Changes compares the wanted and the accepted settings field by
 * field and hands the two delays to delayChange, which sorts a changed delay into dropped, clamped
 * or set. lineErrorsSince takes each counter through since, so one counter that went back does not
 * spoil the others.
 */
#include "platform/line_driver.h"

namespace porvik {

namespace {

const char *level(bool high)
{
    return high ? "high" : "low";
}

const char *onOff(bool on)
{
    return on ? "on" : "off";
}

// Zero is tested before the clamp, so a delay the driver dropped is never called clamped. Wanted
// 250, accepted 100 gives "clamped to 100 ms"; wanted 50, accepted 0 gives "driver has no delay
// ...: 0 ms"; wanted 50, accepted 30 gives "driver set the delay ... to 30 ms".
void delayChange(std::vector<std::string> &changes, const char *which, uint32_t wanted,
                 uint32_t accepted)
{
    if (wanted == accepted)
        return;
    if (accepted == 0)
        changes.push_back(std::string("driver has no delay ") + which + ": 0 ms");
    else if (wanted > accepted && accepted == kRs485MaxDelayMs)
        changes.push_back(std::string("delay ") + which + " clamped to "
                          + std::to_string(accepted) + " ms");
    else
        changes.push_back(std::string("driver set the delay ") + which + " to "
                          + std::to_string(accepted) + " ms");
}

// Before 3, now 7 gives 4; before 7, now 3 gives 3, since a counter that fell started again from
// zero.
uint64_t since(uint64_t before, uint64_t now)
{
    return now >= before ? now - before : now;
}

} // namespace

std::string rs485Text(const Rs485Config &config)
{
    if (!config.enabled)
        return "off";
    return std::string("RTS ") + level(config.rtsOnSend) + " while sending, "
        + level(config.rtsAfterSend) + " after, delays " + std::to_string(config.delayBeforeMs)
        + " and " + std::to_string(config.delayAfterMs) + " ms, receive during send "
        + onOff(config.rxDuringTx) + ", bus termination " + onOff(config.terminateBus);
}

std::vector<std::string> rs485Changes(const Rs485Config &wanted, const Rs485Config &accepted)
{
    std::vector<std::string> changes;
    // With the mode left off the accepted fields say nothing, so no other difference is reported.
    if (wanted.enabled && !accepted.enabled) {
        changes.push_back("driver left the mode off");
        return changes;
    }
    // Nothing wanted means nothing to compare; the accepted fields are ignored.
    if (!wanted.enabled)
        return changes;
    if (wanted.rtsOnSend != accepted.rtsOnSend)
        changes.push_back(std::string("driver forced RTS while sending = ")
                          + level(accepted.rtsOnSend));
    if (wanted.rtsAfterSend != accepted.rtsAfterSend)
        changes.push_back(std::string("driver forced RTS after send = ")
                          + level(accepted.rtsAfterSend));
    delayChange(changes, "before send", wanted.delayBeforeMs, accepted.delayBeforeMs);
    delayChange(changes, "after send", wanted.delayAfterMs, accepted.delayAfterMs);
    // The phrase follows what was wanted: wanted on but refused reads "has no", wanted off but
    // kept on reads "keeps".
    if (wanted.rxDuringTx != accepted.rxDuringTx)
        changes.push_back(wanted.rxDuringTx ? "driver has no receive during send"
                                            : "driver keeps receiving during send");
    if (wanted.terminateBus != accepted.terminateBus)
        changes.push_back(wanted.terminateBus ? "driver has no bus termination"
                                              : "driver keeps the bus terminated");
    return changes;
}

LineErrorCounts &LineErrorCounts::operator+=(const LineErrorCounts &other)
{
    frame += other.frame;
    parity += other.parity;
    overrun += other.overrun;
    brk += other.brk;
    bufferOverrun += other.bufferOverrun;
    return *this;
}

LineErrorCounts lineErrorsSince(const LineErrorCounts &before, const LineErrorCounts &now)
{
    return { since(before.frame, now.frame), since(before.parity, now.parity),
             since(before.overrun, now.overrun), since(before.brk, now.brk),
             since(before.bufferOverrun, now.bufferOverrun) };
}

std::string lineErrorText(const LineErrorCounts &counts)
{
    return "frame " + std::to_string(counts.frame) + ", parity " + std::to_string(counts.parity)
        + ", overrun " + std::to_string(counts.overrun) + ", break " + std::to_string(counts.brk)
        + ", buffer overrun " + std::to_string(counts.bufferOverrun);
}

} // namespace porvik
