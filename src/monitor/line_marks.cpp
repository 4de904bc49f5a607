/*
 * Names line marks and undoes PARMRK escaping. ParmrkDecoder is a three-state machine: plain data,
 * after a 0xFF, and after 0xFF 0x00. Its state survives between decode calls, so an escape split
 * across reads still decodes.
 */
#include "monitor/line_marks.h"

namespace porvik {

std::string_view lineMarkText(LineMark mark)
{
    switch (mark) {
    case LineMark::Error:
        return "framing or parity error";
    case LineMark::Break:
        return "break";
    }
    // Reached only for a value outside the enum.
    return "line error";
}

void ParmrkDecoder::decode(std::string_view raw, MarkedBytes &out)
{
    constexpr char kFf = static_cast<char>(0xFF);
    out.bytes.reserve(out.bytes.size() + raw.size());
    for (const char c : raw) {
        switch (m_state) {
        case State::Plain:
            if (c == kFf)
                m_state = State::AfterFf;
            else
                out.bytes += c;
            break;
        case State::AfterFf:
            if (c == kFf) {
                out.bytes += kFf;
                m_state = State::Plain;
            } else if (c == '\0') {
                m_state = State::AfterFf00;
            } else {
                // Not a sequence the terminal layer writes (PARMRK off while the bytes
                // came): both bytes are data.
                out.bytes += kFf;
                out.bytes += c;
                m_state = State::Plain;
            }
            break;
        case State::AfterFf00:
            // The offset counts bytes already in out, so marks stay aligned when several chunks
            // are appended. For example, FF 00 00 gives one 0x00 byte marked Break.
            out.marks.push_back(
                { out.bytes.size(), c == '\0' ? LineMark::Break : LineMark::Error });
            out.bytes += c;
            m_state = State::Plain;
            break;
        }
    }
}

} // namespace porvik
