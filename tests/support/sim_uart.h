// A simulated serial device behind the PosixCalls interface, on a virtual clock, as the Linux
// tty layer and three kinds of driver present it:
//
// - Uart8250: an on-board UART, 16-byte FIFO; TIOCSERGETLSR answers with TIOCSER_TEMT; tcdrain
//   waits for the FIFO but, like the serial core, gives up after twice the FIFO's time.
// - UsbSerial: a USB adapter without TIOCSERGETLSR (cp210x, ch341, pl2303); TIOCOUTQ counts only
//   the kernel's side and hides the adapter's 256-byte FIFO; tcdrain waits until the adapter
//   says its FIFO is empty, without end if it never is.
// - CdcAcm: like UsbSerial, but tcdrain ends once the kernel has handed the bytes to the
//   adapter, which still has them in its FIFO.
//
// Each byte takes 10 bit times on the wire. Opening without blocking at a non-zero baud rate
// raises DTR and RTS (the kernel's tty_port_block_til_ready); a change from B0 to a rate raises
// them, a change to B0 lowers them; the last close lowers them when HUPCL is set. A ttyS node
// without hardware opens, reports PORT_UNKNOWN and answers I/O with EIO. Every change of the
// lines is kept with its time and cause, and every call on the device's descriptors is traced.
//
// The device node is a plain file at the given path (so symbolic links to it, as in
// /dev/serial/by-id or a fake /proc/<pid>/fd, resolve); stat reports it as a character device.
// Paths and descriptors that are not the device's go to the real system calls.
#pragma once

#include "platform/posix_calls.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace porvik::test {

enum class DriverKind { Uart8250, UsbSerial, CdcAcm };

const char *driverKindName(DriverKind kind);

struct LineChange
{
    PosixCalls::Clock::time_point at;
    bool dtr = false;
    bool rts = false;
    std::string cause; // "open", "ioctl", "termios", "close", "hang-up"
};

class SimUart final : public PosixCalls
{
public:
    static constexpr std::size_t kKernelQueue = 4096;

    SimUart(DriverKind kind, std::string path);
    ~SimUart() override;
    SimUart(const SimUart &) = delete;
    SimUart &operator=(const SimUart &) = delete;

    // What the test arranges.
    void setNoHardware(); // a ttyS node with no UART behind it
    void denyAccess(gid_t group); // open gives EACCES; the node is root:group, mode 0660
    void holdExclusively(bool held); // another program set TIOCEXCL: open gives EBUSY
    void holdLock(bool held); // another program holds the flock
    void stall(bool stalled); // the line stops sending; nothing more leaves the wire
    void leaveAtB0(); // another program left the line at rate 0 (B0)
    void setEcho(bool on); // a two-wire adapter hears each byte as its stop bit ends
    void farEndSends(const std::string &bytes); // the bytes arrive now
    void hangUp(); // pulled out: open descriptors hang up, the node goes away
    void plugIn(); // a fresh device at the same path
    void advance(Clock::duration by);

    // What the test reads.
    DriverKind kind() const { return m_kind; }
    const std::string &path() const { return m_path; }
    dev_t rdev() const;
    Clock::time_point startTime() const { return m_start; }
    bool dtr() const { return m_dtr; }
    bool rts() const { return m_rts; }
    bool isOpen() const { return !m_open.empty(); }
    unsigned baud() const;
    bool hangsUpOnClose() const; // HUPCL: the last close drops DTR and RTS
    Clock::duration charTime() const; // 10 bits at the current rate
    const std::vector<LineChange> &lineChanges() const { return m_lineChanges; }
    // Every call on the device's descriptors, e.g. "open", "TIOCMBIC DTR RTS", "TCSETS2 9600".
    const std::vector<std::string> &trace() const { return m_trace; }
    // When the stop bit of the last byte written leaves the wire; max() while stalled.
    Clock::time_point lastStopBit() const;
    // The bytes that have left the wire so far, and when the stop bit of each ended.
    const std::string &sent() const { return m_sent; }
    const std::vector<Clock::time_point> &stopBits() const { return m_stopBits; }

    // PosixCalls.
    int open(const std::string &path, int flags) override;
    int close(int fd) override;
    int stat(const std::string &path, struct stat &st) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    int flock(int fd, int operation) override;
    ssize_t read(int fd, void *buffer, std::size_t count) override;
    ssize_t write(int fd, const void *data, std::size_t count) override;
    int poll(int fd, short events, short &revents, Clock::time_point deadline) override;
    int tcflush(int fd, int queue) override;
    int tcdrain(int fd, Clock::time_point deadline) override;
    Clock::time_point now() override { return m_now; }
    void sleepUntil(Clock::time_point when) override;

private:
    struct TxByte
    {
        uint8_t value = 0;
        Clock::time_point enter; // leaves the kernel's queue for the hardware FIFO
        Clock::time_point end; // its stop bit has left the wire
    };
    struct RxByte
    {
        Clock::time_point at;
        uint8_t value = 0;
    };
    struct Descriptor
    {
        bool hungUp = false;
    };

    bool isDevice(const std::string &path) const;
    Descriptor *descriptor(int fd);
    void createNode();
    void resetDevice();
    void setLines(bool dtr, bool rts, const char *cause);
    void settle(); // moves what has left the wire by now out of the transmit queue
    void reschedule(); // recomputes the transmit times of the bytes still to go, from now
    void receive(Clock::time_point at, uint8_t value);
    std::size_t kernelQueued() const;
    std::size_t fifoSize() const;
    Clock::time_point drainEnds() const; // when the driver's tcdrain would return
    int ioctlLines(unsigned long request, void *arg);
    int ioctlTermios(unsigned long request, void *arg);
    int fail(int err) const;

    DriverKind m_kind;
    std::string m_path;
    dev_t m_nodeDev = 0;
    ino_t m_nodeIno = 0;
    bool m_present = true;
    bool m_hardware = true;
    bool m_denied = false;
    gid_t m_group = 0;
    bool m_heldExclusively = false;
    bool m_exclusive = false;
    bool m_heldLock = false;
    int m_lockOwner = -1;
    bool m_stalled = false;
    bool m_echo = false;

    Clock::time_point m_start;
    Clock::time_point m_now;
    std::vector<unsigned char> m_termios; // struct termios2, kept across opens as the kernel does
    bool m_dtr = false;
    bool m_rts = false;
    std::vector<LineChange> m_lineChanges;
    std::vector<std::string> m_trace;

    std::deque<TxByte> m_tx;
    std::string m_sent;
    std::vector<Clock::time_point> m_stopBits;
    std::deque<RxByte> m_rx; // by arrival time

    int m_nextFd = 1000;
    std::map<int, Descriptor> m_open; // open descriptors on the present device
    std::map<int, Descriptor> m_stale; // descriptors of a device that was pulled out
};

} // namespace porvik::test
