// Line settings through the kernel's termios2 interface, which takes any baud rate (BOTHER).
// Kept apart from serial_port_posix.cpp because <asm/termbits.h> clashes with <termios.h>.
// Internal to the POSIX serial port backend.
#pragma once

namespace porvik {
class PosixCalls;
}

namespace porvik::termios2 {

// Puts the line into raw 8N1 without flow control (receiver on, modem status ignored, one
// byte satisfies a read, DTR and RTS dropped by the kernel at the last close) at the given rate
// in both directions, then reads the rate back.
// Returns 0 or an errno value. A rate the driver does not keep within 2 % (the tolerance of
// an asynchronous line) gives EINVAL, and the line is put back as it was before the call;
// actualBaud tells what the driver made of it. markErrors: INPCK|PARMRK, so each byte received
// with a parity or framing error comes as 0xFF 0x00 <byte>, a break as 0xFF 0x00 0x00 and a
// data 0xFF doubled (breaks are neither ignored nor a signal: IGNBRK and BRKINT stay off).
int setRawLine(PosixCalls &calls, int fd, unsigned baud, unsigned &actualBaud,
               bool markErrors = false);

// The output rate the line runs at now; returns 0 or an errno value.
int currentBaud(PosixCalls &calls, int fd, unsigned &baud);

} // namespace porvik::termios2
