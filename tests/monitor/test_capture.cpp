// pcapng captures as Wireshark reads them: each form checked by tshark (Debian's), the ring of
// files, and a full disk that leaves the file valid up to where it stopped.
#include "link/modbus_crc.h"
#include "monitor/capture_writer.h"
#include "support/bytes_of.h"
#include "support/small_fs.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace porvik {
namespace {

using namespace std::chrono_literals;

using test::bytesOf;

// What a command printed on its standard output, and its exit status.
std::string run(const std::string &command, int *status = nullptr)
{
    // Reads the pipe in chunks of up to 4096 bytes until fread returns 0, so output of any length
    // is kept whole.
    std::string out;
    if (std::FILE *pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        // The status is pclose's wait status, not a bare exit code; it is stored only when popen
        // succeeded, so a caller's -1 survives a failed popen.
        const int s = ::pclose(pipe);
        if (status)
            *status = s;
    }
    return out;
}

// Only the exit status counts here, since the shell sends the version text to /dev/null.
bool haveTshark()
{
    int status = -1;
    run("tshark --version >/dev/null 2>&1", &status);
    return status == 0;
}

// getline splits on newlines without making an empty last element after a final newline, so the
// count equals the rows tshark printed; empty text gives an empty vector.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Start is now plus ms and end is 5 ms after start, so frames spaced at least 5 ms apart do not
// overlap; mark offsets index into bytes.
BusFrame frameOf(int port, std::string bytes, int ms, std::vector<MarkedByte> marks = {})
{
    BusFrame f;
    f.port = port;
    f.bytes = std::move(bytes);
    f.marks = std::move(marks);
    f.start = FrameClock::now() + std::chrono::milliseconds(ms);
    f.end = f.start + 5ms;
    return f;
}

// Address 0x11 (17), function 3, start 0x006B, count 3; withModbusCrc appends the CRC, and the
// Modbus test expects 17 and 3 back from tshark.
const std::string kRequest = withModbusCrc(bytesOf({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 }));
const std::string kAnswer
    = withModbusCrc(bytesOf({ 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 }));
// Function 0x86 is 6 with the high bit set, carrying exception code 2 for address 10.
const std::string kException = withModbusCrc(bytesOf({ 0x0A, 0x86, 0x02 }));
const std::string kWrite = withModbusCrc(bytesOf({ 0x0A, 0x06, 0x00, 0x01, 0x00, 0x03 }));

class Capture : public ::testing::Test
{
protected:
    // A missing tshark skips every test in the fixture rather than failing it.
    void SetUp() override
    {
        if (!haveTshark())
            GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
    }
    // -n turns off name resolution and stderr is dropped, so only the printed fields are compared.
    std::string tshark(const std::string &args)
    {
        return run("tshark -n " + args + " 2>/dev/null");
    }
    // Each test runs in a folder of its own (the test main sees to it).
    std::string dir = std::filesystem::current_path().string();
};

TEST_F(Capture, RtacSerialRecordsReadAsWritten)
{
    const std::string path = dir + "/rtac.pcapng";
    CaptureWriter writer;
    // Interface names are given by port: port 0 is read back as ttyA and port 1 as ttyB; the zero
    // size and count differ from the ring test's 1000 and 3.
    ASSERT_TRUE(writer.open({ path, CaptureFormat::RtacSerial, 0, 0, { "ttyA", "ttyB" } }));
    writer.writeFrame(frameOf(0, kRequest, 0), CaptureDirection::Request);
    writer.writeFrame(frameOf(1, kAnswer, 20), CaptureDirection::Answer);
    // A break marked on offset 1 must come back as event 0x09 with the comment "break at byte 1".
    writer.writeFrame(frameOf(1, bytesOf({ 0xFF, 0x00, 0x42 }), 40, { { 1, LineMark::Break } }),
                      CaptureDirection::Unknown);
    writer.writeFrame(frameOf(0, bytesOf({ 0x01, 0xFF, 0x07 }), 60, { { 2, LineMark::Error } }),
                      CaptureDirection::Unknown);
    // The gap is a packet with no data bytes, so five packets are counted: four frames and this
    // one.
    writer.writeGap(1, FrameClock::now() + 80ms, "device lost: ttyB");
    writer.close();
    EXPECT_FALSE(writer.failed()) << writer.error();
    EXPECT_EQ(writer.packets(), 5u);

    const auto rows = lines(tshark(
        "-r " + path
        + " -T fields -E separator=, -e frame.interface_name -e rtacser.eventtype -e data.data"
          " -e frame.comment -e pkt_comment -e frame.p2p_dir -e rtacser.footer"));
    // On a count mismatch the plain tshark summary is printed to show what was read.
    ASSERT_EQ(rows.size(), 5u) << tshark("-r " + path);
    // The event byte, the data after the 12-byte header, the comment with the marks' places.
    EXPECT_EQ(rows[0].substr(0, rows[0].find(',', 6)), "ttyA,0x01");
    EXPECT_NE(rows[0].find("1103006b0003"), std::string::npos) << rows[0];
    // rfind with position 0 can only match at the start, so comparing to 0 tests a prefix.
    EXPECT_EQ(rows[1].rfind("ttyB,0x02,110306022b", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("ttyB,0x09,ff0042,break at byte 1", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("ttyA,0x07,01ff07,framing or parity error at byte 2", 0), 0u)
        << rows[3];
    // The empty data field of the gap leaves two commas in a row.
    EXPECT_EQ(rows[4].rfind("ttyB,0x05,,device lost: ttyB", 0), 0u) << rows[4];

    // The time in the RTAC header is the packet's, to the microsecond.
    const auto times = lines(tshark("-r " + path
                                    + " -T fields -E separator=, -e frame.time_epoch"
                                      " -e rtacser.timestamp"));
    ASSERT_EQ(times.size(), 5u);
    // Both fields are cut to the epoch text's length minus three characters, so only the trailing
    // three digits may differ.
    const std::string epoch = times[0].substr(0, times[0].find(','));
    EXPECT_EQ(times[0].substr(times[0].find(',') + 1).substr(0, epoch.size() - 3),
              epoch.substr(0, epoch.size() - 3))
        << times[0];
    // The _ws.malformed filter prints a row for each malformed packet, so empty output means none
    // were found.
    EXPECT_EQ(tshark("-r " + path + " -Y _ws.malformed"), "");
}

TEST_F(Capture, ModbusPdusDecodeAsModbusRtuWithoutSetup)
{
    const std::string path = dir + "/modbus.pcapng";
    CaptureWriter writer;
    ASSERT_TRUE(writer.open({ path, CaptureFormat::ModbusRtu, 0, 0, { "bus" } }));
    writer.writeFrame(frameOf(0, kRequest, 0), CaptureDirection::Request);
    writer.writeFrame(frameOf(0, kAnswer, 20), CaptureDirection::Answer);
    writer.writeFrame(frameOf(0, kWrite, 40), CaptureDirection::Request);
    writer.writeFrame(frameOf(0, kException, 60), CaptureDirection::Answer);
    writer.close();

    // p2p_dir reads 0 for frames written as Request and 1 for Answer; request_frame is the frame
    // number of the paired request.
    const std::string fields
        = tshark("-r " + path
                 + " -T fields -E separator=, -e exported_pdu.prot_name -e mbrtu.unit_id"
                   " -e modbus.func_code -e modbus.exception_code -e modbus.request_frame"
                   " -e frame.p2p_dir");
    EXPECT_EQ(lines(fields),
              (std::vector<std::string> { "mbrtu,17,3,,,0", "mbrtu,17,3,,1,1", "mbrtu,10,6,,,0",
                                          "mbrtu,10,6,2,,1" }))
        << fields;
    EXPECT_EQ(tshark("-r " + path + " -Y _ws.malformed"), "");
    const std::string summary = tshark("-r " + path);
    EXPECT_NE(summary.find("Query"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Response"), std::string::npos) << summary;
}

TEST_F(Capture, RingKeepsTheNewestFilesEachAWholeCapture)
{
    const std::string path = dir + "/ring.pcapng";
    CaptureWriter writer;
    // Files are limited to 1000 bytes and three are kept, so the 100 frames must spill over and
    // older files be dropped.
    ASSERT_TRUE(writer.open({ path, CaptureFormat::RtacSerial, 1000, 3, { "tty" } }));
    for (int i = 0; i < 100; ++i) {
        // The first byte is the frame index i, so the first two hex digits of data.data give back
        // i.
        writer.writeFrame(frameOf(0, std::string(1, char(i)) + "frame", i),
                          CaptureDirection::Unknown);
        // Flushing after each frame puts every packet on disk before the next one is written.
        writer.flush();
    }
    writer.close();
    ASSERT_EQ(writer.files().size(), 3u);
    // The file numbered 1 no longer exists once the ring has moved past it.
    EXPECT_FALSE(std::filesystem::exists(ringFilePath(path, 1)));
    // The files that are kept hold the last packets, in order, each file a capture of its own.
    std::vector<int> seen;
    for (const std::string &file : writer.files()) {
        // Each kept file may exceed the 1000-byte limit by at most 100 bytes.
        EXPECT_LE(std::filesystem::file_size(file), 1000u + 100u) << file;
        for (const std::string &row : lines(tshark("-r " + file + " -T fields -e data.data")))
            seen.push_back(std::stoi(row.substr(0, 2), nullptr, 16));
    }
    ASSERT_FALSE(seen.empty());
    // The newest packet must survive, the indices must run on without a hole across files in
    // files() order, and a first index above 0 shows the oldest packets were dropped.
    EXPECT_EQ(seen.back(), 99);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], seen[i - 1] + 1);
    EXPECT_GT(seen.front(), 0);
}

TEST_F(Capture, FullDiskStopsWritingAndKeepsAValidFile)
{
    // A small tmpfs mounted under dir/small fills up quickly; without root it cannot be mounted
    // and the test is skipped.
    test::SmallFileSystem fs(dir + "/small");
    if (!fs.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string path = dir + "/small/full.pcapng";
    CaptureWriter writer;
    ASSERT_TRUE(writer.open({ path, CaptureFormat::ModbusRtu, 0, 0, { "bus" } }));
    std::uint64_t written = 0;
    // The loop stops at the first failure, or after 100000 frames if the disk never fills.
    for (int i = 0; i < 100000 && !writer.failed(); ++i) {
        writer.writeFrame(frameOf(0, kAnswer, i), CaptureDirection::Answer);
        // Only every seventh frame flushes, and written is updated only on a flush that succeeds,
        // so it holds the packet count as of the last good flush.
        if (i % 7 == 0 && writer.flush())
            written = writer.packets();
    }
    ASSERT_TRUE(writer.failed());
    EXPECT_NE(writer.error().find("No space left on device"), std::string::npos) << writer.error();
    writer.close();
    int status = -1;
    const std::string rows
        = run("tshark -r " + path + " -T fields -e frame.number 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << rows;
    EXPECT_EQ(lines(rows).size(), written) << "every packet flushed before the disk filled";
    // Every pcapng block is padded to a multiple of 4 bytes, so a file cut off inside a block may
    // fail this.
    EXPECT_EQ(std::filesystem::file_size(path) % 4, 0u);
}

} // namespace
} // namespace porvik
