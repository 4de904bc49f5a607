// A simulated RS-485 line between a sending and a receiving UART, bit by bit, with the wiring
// faults the line check must name. The sender's bytes (with the times their stop bits ended,
// as SimUart::stopBits() gives them) become a waveform of levels over time; a fault changes the
// waveform or what the receiver samples; a 16550-style receiver turns it back into bytes and
// line status, and the kernel's receive path turns those into what a reader sees:
//
// - The receiver waits for a falling edge, checks the start bit at its middle (a glitch shorter
//   than half a bit is no start), samples data, parity and stop bits at their middles. A stop bit
//   read as 0 is a framing error (LSR FE); the 16550 then takes that 0 as the next start bit. Data,
//   parity and stop all 0 is a break (LSR BI): one 0x00 character, and no new start until the line
//   has gone back to mark.
// - serial8250_read_char (8250_port.c) counts each into the port's icount: BI as brk (and clears
//   FE and PE), else PE as parity, else FE as frame; TIOCGICOUNT reads those counters
//   (uart_get_icount). The flag reaches the byte only for the bits in read_status_mask: FE and PE
//   with INPCK, BI with IGNBRK, BRKINT or PARMRK (serial8250_do_set_termios). uart_insert_char
//   (serial_core.c) queues the byte with its flag; n_tty_receive_parity_error (n_tty.c) then marks
//   it 0xFF 0x00 x under INPCK|PARMRK, and passes it as it is without INPCK. Porvik's ports run
//   without INPCK and PARMRK, so a reader gets every character as its data bits (a break as 0x00)
//   and learns of the errors from TIOCGICOUNT only, which is what this line delivers.
//
// The faults, and how a real UART sees each:
// - Noise: any bit time, data or idle, is flipped with a set probability. A flipped data bit is a
//   wrong bit; a flipped stop bit a framing error; a flipped start bit or idle bit a start in the
//   wrong place, so a garbled byte or a stray one.
// - Swapped: A and B crossed, every level inverted. The idle line rests at space: after each block
//   the receiver sees a break; within a block it starts on the wrong edges, so framing errors on
//   a large share of the bytes and the data garbled.
// - NoBias: without fail-safe bias an undriven bus floats. At each pause the line may sag to space
//   for 1 to 12 bit times (a stray 0xFF ... 0x00, a framing error or break when long), and when
//   the driver turns on it may glitch just before the first start bit (a bad first byte).
// - Reflections: an unterminated line rings after every edge, for a time set by the cable, not
//   the rate. A sample taken t after the last edge is wrong with probability a * exp(-t / tau):
//   harmless at low rates, where the middle of a bit is far from its edge, and worst at high
//   rates and on 0x55, where every bit follows an edge.
// - WrongRate: the receiver's clock differs from the sender's by a factor; samples drift through
//   the byte, so wrong bits and framing errors on most bytes, as many bytes as were sent.
// - WrongFormat: the receiver expects 8E1, the sender sends 8N1: the stop bit is taken as parity
//   (a parity error on about half the bytes) and the next start bit as the stop bit (a framing
//   error on most bytes of a block).
#pragma once

#include "platform/line_driver.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace porvik::test {

enum class LineFault { None, Noise, Swapped, NoBias, Reflections, WrongRate, WrongFormat };

const char *lineFaultName(LineFault fault);

struct LineFaultSettings
{
    double noiseFlip = 3e-4; // per bit time
    double sagPerPause = 0.5; // NoBias: chance of a sag in a pause
    double glitchPerTurn = 0.3; // NoBias: chance of a glitch before a block's first byte
    double ringAmplitude = 0.2; // Reflections: a
    double ringTauSeconds = 0.3e-6; // Reflections: tau
    double rateFactor = 1.08; // WrongRate: the receiver's rate over the sender's
};

struct ReceivedChar
{
    double at = 0.0; // seconds, when its stop bit was sampled
    uint8_t value = 0;
};

class SimLine
{
public:
    SimLine(LineFault fault, uint32_t seed, LineFaultSettings settings = {});

    // Carries bytes sent at `baud` (8N1) whose stop bits ended at `stopBits` (seconds, rising);
    // returns the characters the receiving tty hands to read(), in order. The line idles at
    // mark before the first byte and after the last; a fault may act in every pause.
    std::vector<ReceivedChar> carry(const std::vector<uint8_t> &bytes,
                                    const std::vector<double> &stopBits, unsigned baud);
    // What the receiving port's TIOCGICOUNT would add for everything carried so far.
    const LineErrorCounts &counted() const { return m_counts; }

private:
    struct Edge
    {
        double at;
        int level;
    };

    int sample(const std::vector<Edge> &edges, double at);
    std::vector<ReceivedChar> receive(const std::vector<Edge> &edges, double end, double bitTime,
                                      bool parity);

    LineFault m_fault;
    LineFaultSettings m_settings;
    std::mt19937_64 m_random;
    LineErrorCounts m_counts;
};

} // namespace porvik::test
