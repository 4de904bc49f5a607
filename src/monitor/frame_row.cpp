/*
 * Renders a MonitoredFrame as the window's text row. Time, port, hex and split are filled only for
 * frames that have bytes, so a time-out row carries only Modbus text and call-outs. Records are
 * joined with "; " into modbus, and each notable condition is appended to callOuts through
 * addCallOut. markedHex walks the byte string and the ascending mark list together with one
 * iterator.
 */
#include "monitor/frame_row.h"

#include "monitor/modbus_rtu.h"

#include <cstdio>

namespace porvik {

namespace {

void addCallOut(std::string &to, const std::string &text)
{
    // Puts "; " only between items, never before the first one.
    if (!to.empty())
        to += "; ";
    to += text;
}

std::string markedHex(const BusFrame &frame)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(frame.bytes.size() * 4);
    // Relies on marks being in ascending offset order: the iterator only moves forward.
    auto mark = frame.marks.begin();
    for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
        if (i)
            out += ' ';
        // Skips marks before byte i; when two marks share an offset, the first one decides.
        while (mark != frame.marks.end() && mark->offset < i)
            ++mark;
        const bool marked = mark != frame.marks.end() && mark->offset == i;
        // A break replaces its byte with BRK. For example, bytes 11 00 05 with a Break at 1 and an
        // Error at 2 give "11 BRK 05!".
        if (marked && mark->mark == LineMark::Break) {
            out += "BRK";
            continue;
        }
        const auto byte = static_cast<unsigned char>(frame.bytes[i]);
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
        if (marked)
            out += '!';
    }
    return out;
}

std::string milliseconds(std::chrono::nanoseconds time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", double(time.count()) / 1e6);
    return text;
}

} // namespace

FrameRow frameRow(const MonitoredFrame &entry, FrameClock::time_point origin)
{
    using K = ModbusRecord::Kind;
    FrameRow row;
    const BusFrame &f = entry.frame;
    const bool isFrame = !f.bytes.empty();
    if (isFrame) {
        char time[32];
        // Six decimals with no padding, unlike monitoredFrameLine.
        std::snprintf(time, sizeof time, "%.6f",
                      std::chrono::duration<double>(f.start - origin).count());
        row.time = time;
        row.port = std::string(1, char('A' + f.port));
        row.bytes = markedHex(f);
        // A frame joined across a gap shows that in place of its ending reason.
        row.split = f.joined ? std::string("joined across a gap") : frameEndText(f.endedBy);
    }
    if (entry.direction == CaptureDirection::Request)
        row.direction = "request";
    else if (entry.direction == CaptureDirection::Answer)
        row.direction = "answer";

    for (const ModbusRecord &r : entry.records) {
        std::string text;
        switch (r.kind) {
        case K::Answer:
        case K::BadCrcAnswer:
            // Paired: the answer names the address it came from and how long it took.
            text = std::string(modbusKindText(r.kind)) + " from " + std::to_string(r.address)
                + ": " + modbusFunctionName(r.function);
            break;
        case K::Exception:
            text = "exception from " + std::to_string(r.address) + " to "
                + modbusFunctionName(r.function) + ": " + modbusExceptionName(r.exception);
            break;
        case K::Request:
            text = "request to " + std::to_string(r.address) + ": " + modbusFunctionName(r.function);
            break;
        case K::NoAnswer:
            text = "no answer from " + std::to_string(r.address) + " to "
                + modbusFunctionName(r.function);
            addCallOut(row.callOuts, "request without answer (address "
                                         + std::to_string(r.address) + ")");
            break;
        case K::Unsolicited:
            text = modbusRecordText(r) + " (address " + std::to_string(r.address) + ")";
            addCallOut(row.callOuts, "answer without request");
            break;
        // Broadcast, BadCrc and TooShort records use the shared record text.
        default:
            text = modbusRecordText(r);
            break;
        }
        if (r.kind == K::BadCrc || r.kind == K::BadCrcAnswer)
            addCallOut(row.callOuts, "CRC bad");
        if (r.kind == K::TooShort)
            addCallOut(row.callOuts, "too short for Modbus");
        if (r.responseTime)
            text += " after " + milliseconds(*r.responseTime);
        if (!row.modbus.empty())
            row.modbus += "; ";
        row.modbus += text;
    }
    if (f.innerGaps > 0)
        addCallOut(row.callOuts, "silence of " + milliseconds(f.longestInnerGap) + " inside"
                                     + (f.innerGaps > 1 ? " (" + std::to_string(f.innerGaps) + ")" : ""));
    std::size_t errors = 0, breaks = 0;
    for (const MarkedByte &m : f.marks)
        ++(m.mark == LineMark::Break ? breaks : errors);
    if (errors)
        addCallOut(row.callOuts, std::to_string(errors) + " byte" + (errors > 1 ? "s" : "")
                                     + " with a framing or parity error");
    if (breaks)
        addCallOut(row.callOuts, std::to_string(breaks) + " break" + (breaks > 1 ? "s" : ""));
    // isFrame keeps time-out rows, whose frame is default, from reporting a cut.
    if (isFrame && f.endedBy == FrameEnd::SizeLimit)
        addCallOut(row.callOuts, "no gap: cut at " + std::to_string(BusFrames::kMaxFrameBytes) + " bytes");
    return row;
}

} // namespace porvik
