// A simulated serial device behind the PosixCalls interface, on a virtual clock, as the Linux
// tty layer and its drivers present it. Each kind copies what the kernel's source does:
//
// - Uart8250: an on-board UART, 16-byte FIFO. TIOCSERGETLSR is exact and counts the kernel's
//   buffer too (serial_core.c, uart_get_lsr_info). tcdrain waits for the kernel buffer, then
//   polls the UART's TEMT every msleep of a fifth of a character (at least one jiffy, so two
//   jiffies of sleep) and gives up after twice the FIFO time and 20 ms (uart_wait_until_sent).
// - Ftdi: TIOCSERGETLSR answers from the status byte of the last bulk-in packet, sent every
//   latency-timer period (16 ms), and knows nothing of bytes still in the kernel
//   (ftdi_sio.c, get_lsr_info, ftdi_process_packet). tcdrain asks the chip: one control
//   transfer per look, looks every max(10 * HZ / bps, 1) jiffies (generic.c,
//   usb_serial_generic_wait_until_sent, installed by usb-serial.c fixup_generic because the
//   driver has tx_empty; ftdi_tx_empty reads TEMT with ftdi_get_modem_status).
// - Cp210x: the same wait, asking the chip's count of bytes in its out queue (cp210x.c,
//   cp210x_tx_empty, GET_COMM_STATUS ulAmountInOutQueue); no TIOCSERGETLSR. Whether the chip
//   counts the byte in its shift register is not documented: the sim takes the unfavourable
//   reading, so the count is 0 once the last byte has begun.
// - Ch341Pl2303: no tx_empty, so no wait_until_sent (fixup_generic): tcdrain ends when the
//   kernel FIFO and the URBs in flight are empty (usb_serial_generic_chars_in_buffer), while
//   the chip still holds the bytes; no TIOCSERGETLSR.
// - CdcAcm: TIOCOUTQ counts whole busy write buffers times writesize, 1280 bytes for a 64-byte
//   endpoint (cdc-acm.c, acm_tty_chars_in_buffer, "overcounts"); no wait_until_sent; leaving
//   or entering B0 moves DTR only (acm_tty_set_termios), while open raises both
//   (acm_port_dtr_rts).
//
// USB kinds: bytes reach the chip one bulk-out delay (1 ms) after the write, or later when the
// chip's FIFO is full; every change of the modem lines and every look at the chip is a control
// transfer of 1 ms. Each byte takes 10 bit times on the wire. Jiffies are 4 ms (HZ=250),
// counted from the clock's zero.
//
// Opening without blocking at a non-zero baud rate raises DTR and RTS inside open()
// (tty_port_block_til_ready), on USB one control transfer later; a change from B0 to a rate
// raises them, a change to B0 lowers them. The last close waits for the kernel's queue and the
// driver's wait-until-sent, at most closing_wait (30 s, tty_port_close_start); closeWithin ends
// that wait at its deadline, as a signal does. Then HUPCL lowers the lines. A second opener of
// a port in exclusive mode gets EBUSY unless it has CAP_SYS_ADMIN; then its open raises the
// lines again (tty_io.c, tty_reopen). A ttyS node without hardware opens, reports PORT_UNKNOWN
// and answers I/O with EIO. Every change of the lines is kept with its time and cause, and
// every call on the device's descriptors is traced.
//
// Received bytes with a line error go through the line discipline's rules for the termios in
// force (n_tty.c, n_tty_receive_char_flagged, n_tty_receive_parity_error, n_tty_receive_break):
// with INPCK a framing or parity error gives 0xFF 0x00 <byte> under PARMRK (0x00 without it;
// nothing with IGNPAR), without INPCK the byte as it came; a break is dropped under IGNBRK,
// becomes 0xFF 0x00 0x00 under PARMRK (0x00 otherwise); under PARMRK a data 0xFF is doubled.
// The driver counts each in TIOCGICOUNT.
//
// Beside the line, what drivers keep of their own:
// - The kernel's RS-485 mode, by the serial core's rules (serial_core.c): TIOCGRS485 answers
//   for every UART, with the mode off where the driver has none (uart_get_rs485_config);
//   TIOCSRS485 gives ENOTTY without the driver's rs485_config (uart_set_rs485_config); a
//   disabled config is zeroed, the flags are cut to what the driver supports, equal RTS levels
//   are forced apart with "invalid RTS setting, using RTS_ON_SEND instead" (or RTS_AFTER_SEND
//   where the driver lacks RTS_ON_SEND), and the delays are dropped where unsupported and
//   clamped to 100 ms (uart_sanitize_serial_rs485, uart_sanitize_serial_rs485_delays). While
//   the mode is on, RTS changes from user space are ignored (uart_update_mctrl) and RTS rests
//   at its after-send level. USB adapters answer neither call (usb-serial.c serial_ioctl:
//   ENOTTY). Uart8250 starts as a plain 8250 port without the mode, as on a PC; a test gives
//   it the mode of an em485 port with setRs485Support.
// - ASYNC_LOW_LATENCY through TIOCGSERIAL/TIOCSSERIAL: the serial core keeps it (uart_set_info,
//   one of ASYNC_USR_MASK); ftdi_sio keeps it and its latency timer reads 1 ms meanwhile, 16 ms
//   otherwise, in sysRoot()/bus/usb-serial/devices/<node name>/latency_timer (ftdi_sio.c,
//   set_serial_info, write_latency_timer, latency_timer_show); cdc-acm takes the call and keeps
//   no flag (acm_tty_set_serial); ch341, pl2303 and cp210x have no serial settings: ENOTTY
//   (usb-serial.c serial_get_serial, serial_set_serial).
// - TIOCGICOUNT: the counters countLineErrors adds to (uart_get_icount; the USB drivers count
//   in usb_serial_generic_get_icount, cdc-acm in acm_tty_get_icount).
//
// The device node is a plain file at the given path (so symbolic links to it, as in
// /dev/serial/by-id or a fake /proc/<pid>/fd, resolve); stat reports it as a character device.
// sysRoot() is a fake /sys whose class/tty/<node name>/device/driver names the kind's driver.
// Paths and descriptors that are not the device's go to the real system calls.
#pragma once

#include "platform/line_driver.h"
#include "platform/posix_calls.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace porvik::test {

enum class DriverKind { Uart8250, Ftdi, Cp210x, Ch341Pl2303, CdcAcm };

// What the UART reported with a received byte (the tty layer's TTY_FRAME, TTY_PARITY,
// TTY_BREAK).
enum class RxError { Frame, Parity, Break };

const char *driverKindName(DriverKind kind);
// The name of the kernel driver, as /sys/class/tty/<name>/device/driver gives it.
const char *driverName(DriverKind kind);
bool isUsb(DriverKind kind);

struct LineChange
{
    PosixCalls::Clock::time_point at;
    bool dtr = false;
    bool rts = false;
    std::string cause; // "open", "ioctl", "termios", "rs485", "close", "hang-up"
};

// What a UART driver's rs485_supported says it can do (serial_core.h, struct uart_port).
struct Rs485Support
{
    bool config = false; // the driver has rs485_config
    bool rtsOnSend = false;
    bool rtsAfterSend = false;
    bool rxDuringTx = false;
    bool terminateBus = false;
    bool delayBefore = false;
    bool delayAfter = false;
};

// serial8250_em485_supported: the 8250 ports that switch RTS in software (omap, dw, ...).
inline constexpr Rs485Support kEm485Support { true, true, true, false, false, true, true };

class SimUart final : public PosixCalls
{
public:
    static constexpr std::size_t kKernelQueue = 4096;
    static constexpr Clock::duration kJiffy = std::chrono::milliseconds(4);
    static constexpr Clock::duration kBulkOutDelay = std::chrono::milliseconds(1);
    static constexpr Clock::duration kControlTransfer = std::chrono::milliseconds(1);
    static constexpr Clock::duration kLatencyTimer = std::chrono::milliseconds(16);
    static constexpr Clock::duration kClosingWait = std::chrono::seconds(30);
    static constexpr std::size_t kAcmWriteSize = 1280;
    static constexpr std::size_t kAcmBuffers = 16;

    SimUart(DriverKind kind, std::string path);
    ~SimUart() override;
    SimUart(const SimUart &) = delete;
    SimUart &operator=(const SimUart &) = delete;

    // What the test arranges.
    void setNoHardware(); // a ttyS node with no UART behind it
    void denyAccess(gid_t group); // open gives EACCES; the node is root:group, mode 0660
    void holdExclusively(bool held); // another program set TIOCEXCL: open gives EBUSY
    void setCapSysAdmin(bool on); // the opener may reopen an exclusive port (tty_reopen)
    void holdLock(bool held); // another program holds the flock
    void stall(bool stalled); // the line stops sending; nothing more leaves the wire
    void leaveAtB0(); // another program left the line at rate 0 (B0)
    void setEcho(bool on); // a two-wire adapter hears each byte as its stop bit ends
    // The writer loses the CPU for this long as each write returns: the clock moves on before
    // its next call, as a busy machine may have it.
    void preemptAfterWrite(Clock::duration by);
    void farEndSends(const std::string &bytes); // the bytes arrive now
    // The bytes arrive now, those at the given offsets with a line error (a break's byte is
    // the 0x00 the UART reads).
    void farEndSends(const std::string &bytes, const std::map<std::size_t, RxError> &errors);
    void hangUp(); // pulled out: open descriptors hang up, the node goes away
    void plugIn(); // a fresh device at the same path
    void advance(Clock::duration by);
    void setRs485Support(const Rs485Support &support);
    void countLineErrors(const LineErrorCounts &more); // the driver counts these errors now

    // What the test reads.
    DriverKind kind() const { return m_kind; }
    const std::string &path() const { return m_path; }
    const std::string &sysRoot() const { return m_sysRoot; }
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
    // The RS-485 mode the driver holds, and the serial core's warnings so far.
    const Rs485Config &rs485() const { return m_rs485; }
    const std::vector<std::string> &kernelWarnings() const { return m_kernelWarnings; }
    bool lowLatency() const { return m_lowLatency; }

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
    int closeWithin(int fd, Clock::time_point deadline) override;
    Clock::time_point now() override { return m_now; }
    bool systemDescriptors() const override { return false; }
    void sleepUntil(Clock::time_point when) override;

private:
    struct TxByte
    {
        uint8_t value = 0;
        Clock::time_point queued; // taken by write()
        Clock::time_point enter; // leaves the kernel's queue for the hardware FIFO
        Clock::time_point end; // its stop bit has left the wire
        std::size_t buffer = 0; // cdc-acm: the write buffer (URB) that carries it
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
    std::size_t kernelQueued() const; // bytes not yet in the hardware FIFO
    std::size_t busyAcmBuffers() const;
    std::size_t fifoSize() const;
    bool chipEmptyAt(Clock::time_point t) const; // what the driver's tx_empty answers
    Clock::time_point drainEnds() const; // when the driver's tcdrain would return
    void closeLast(Clock::time_point deadline);
    void controlTransfer(); // a USB control transfer's time
    void createSysfs();
    int ioctlLines(unsigned long request, void *arg);
    int ioctlTermios(unsigned long request, void *arg);
    int ioctlRs485(unsigned long request, void *arg);
    int ioctlSerial(unsigned long request, void *arg);
    void writeLatencyTimer() const;
    int fail(int err) const;

    DriverKind m_kind;
    std::string m_path;
    std::string m_sysRoot;
    dev_t m_nodeDev = 0;
    ino_t m_nodeIno = 0;
    bool m_present = true;
    bool m_hardware = true;
    bool m_denied = false;
    gid_t m_group = 0;
    bool m_heldExclusively = false;
    bool m_capSysAdmin = false;
    bool m_exclusive = false;
    bool m_heldLock = false;
    int m_lockOwner = -1;
    bool m_stalled = false;
    bool m_echo = false;
    Clock::duration m_afterWrite {};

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
    std::vector<Clock::time_point> m_sentEnters; // when each sent byte reached the hardware
    std::deque<RxByte> m_rx; // by arrival time

    std::size_t m_nextAcmBuffer = 0;
    int m_nextFd = 1000;
    std::map<int, Descriptor> m_open; // open descriptors on the present device
    std::map<int, Descriptor> m_stale; // descriptors of a device that was pulled out

    Rs485Support m_rs485Support;
    Rs485Config m_rs485 { false, false, false, false, false, 0, 0 };
    std::vector<std::string> m_kernelWarnings;
    bool m_lowLatency = false;
    LineErrorCounts m_lineErrors;
};

} // namespace porvik::test
