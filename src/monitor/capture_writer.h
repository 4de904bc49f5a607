// A pcapng capture of the bus (pcapng.h): to a file, to a ring of files that each end at a
// size, or streamed to standard output ("-") for a live Wireshark. Each port is an interface
// of its own. A file is valid up to its last whole block at any moment: blocks are handed to
// the system whole at each flush, and a write that fails (a full disk) cuts the file back to
// the last flush, stops the capture and says why; what was written stays.
#pragma once

#include "monitor/bus_frames.h"
#include "monitor/pcapng.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace porvik {

enum class CaptureFormat : std::uint8_t {
    RtacSerial, // link type 250: any traffic, with events and control lines
    ModbusRtu, // link type 252, dissector "mbrtu": Modbus RTU with no setup
};

// Who sent a frame, as far as the monitor knows.
enum class CaptureDirection : std::uint8_t { Unknown, Request, Answer };

// Modbus decodes a frame from this port as an answer, one to it as a request.
inline constexpr std::uint32_t kModbusPduPort = 502;

struct CaptureSettings
{
    std::string path; // "-": standard output
    CaptureFormat format = CaptureFormat::RtacSerial;
    std::uint64_t ringBytes = 0; // start the next file past this size; 0: one file
    unsigned ringFiles = 0; // keep at most this many files of the ring; 0: all
    std::vector<std::string> portNames; // one interface per port
    std::string application = "Porvik";
};

class CaptureWriter
{
public:
    CaptureWriter();
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Starts the capture (the first file of a ring); false with error() when it cannot.
    bool open(const CaptureSettings &settings);
    // A frame, stamped at its start; comment is added to what the writer says of its marks.
    void writeFrame(const BusFrame &frame, CaptureDirection direction,
                    std::string_view comment = {});
    // A gap in the capture on port (the device was lost): an RTAC "data lost" event, or a
    // packet without a dissector in the Modbus form, commented with why.
    void writeGap(int port, FrameClock::time_point at, std::string_view why);
    // Hands what was written to the system; false when writing stopped (now or before).
    bool flush();
    void close();

    bool isOpen() const { return m_file != nullptr; }
    bool failed() const { return m_failed; }
    // Why writing stopped.
    const std::string &error() const { return m_error; }
    std::uint64_t packets() const { return m_packets; }
    // The files of the ring written so far (the removed ones left out); the file's path alone
    // without a ring.
    const std::vector<std::string> &files() const { return m_files; }

    // The wall-clock time of a monotonic time point, in ns since 1970.
    std::int64_t wallNs(FrameClock::time_point at) const;

private:
    bool startFile();
    void writeBlock(const std::string &block);
    void fail(const std::string &why);

    CaptureSettings m_settings;
    std::FILE *m_file = nullptr;
    bool m_stdout = false;
    std::string m_path; // of the file being written
    std::uint64_t m_size = 0; // written to the file being written
    std::uint64_t m_flushed = 0; // of m_size, handed to the system whole
    unsigned m_fileNumber = 0;
    std::vector<std::string> m_files;
    std::uint64_t m_packets = 0;
    bool m_failed = false;
    std::string m_error;
    std::chrono::nanoseconds m_wallOffset { 0 };
};

// The path of the n-th file of a ring (from 1): "capture.pcapng" -> "capture_00001.pcapng".
std::string ringFilePath(const std::string &path, unsigned n);

} // namespace porvik
