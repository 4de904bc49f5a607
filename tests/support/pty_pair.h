// A pseudo-terminal pair as a simulated serial device for tests.
//
// The slave side is the "device" the code under test opens by path (slavePath()); the test
// plays the far end of the line through the master side with writeMaster / readMaster.
// Both ends are in raw mode, so every byte value passes unchanged. closeMaster() hangs the
// line up: every open of the slave then sees POLLHUP / EOF / EIO, as when a USB adapter is
// pulled. The pair keeps its own slave descriptor open so the pty keeps its settings between
// opens by the code under test; that descriptor is never read.
//
// All descriptors are close-on-exec and are closed by the destructor; nothing is forked.
// A pty carries no modem lines, parity or drain timing: tests of those belong elsewhere.
//
//     porvik::test::PtyPair pty;
//     auto opened = porvik::openSerialPort(pty.slavePath());
//     pty.writeMaster({0x41, 0x42});
//     ... port reads "AB" ...
//     auto sent = pty.readMaster(2, 1000); // what the port wrote, up to 2 bytes within 1 s
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace porvik::test {

class PtyPair
{
public:
    // Opens the pair; throws std::runtime_error when the system has no pty to give.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Path of the slave, e.g. "/dev/pts/3": what the port under test opens.
    const std::string &slavePath() const { return m_slavePath; }
    // Master descriptor (non-blocking), -1 after closeMaster().
    int masterFd() const { return m_master; }
    bool masterOpen() const { return m_master >= 0; }

    // Sends bytes towards the port under test. Returns how many went within timeoutMs
    // (fewer when the port stops reading and the pty buffer is full).
    std::size_t writeMaster(const std::vector<uint8_t> &bytes, int timeoutMs = 2000);
    std::size_t writeMaster(const std::string &text, int timeoutMs = 2000);

    // Receives what the port under test wrote: returns once count bytes have come or
    // timeoutMs has passed, with whatever came.
    std::vector<uint8_t> readMaster(std::size_t count, int timeoutMs = 2000);
    // Takes everything waiting on the master right now, without waiting.
    std::vector<uint8_t> drainMaster();

    // Hangs the line up (simulated device loss). Idempotent.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace porvik::test
