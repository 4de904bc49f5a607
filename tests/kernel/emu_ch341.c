/* A CH340/CH341 USB serial chip (1a86:7523) for the kernel stage, on gadgetfs: answers what
 * the kernel's ch341 driver (drivers/usb/serial/ch341.c, Linux 6.1) asks, paces its line.
 *
 * Requests, each by the driver function that makes it:
 *   0x5f READ_VERSION   ch341_configure (probe): two bytes, the chip version; 0x31 is
 *                       answered, a chip of 0x30 and later keeping the frame in LCR alone
 *   0xa1 SERIAL_INIT    ch341_configure
 *   0x9a WRITE_REG      ch341_set_baudrate_lcr (probe, open, set_termios): register pair
 *                       0x1312 takes the divisor and prescaler, 0x2518 the line control; also
 *                       ch341_break_ctl
 *   0x95 READ_REG       ch341_detect_quirks (probe) reads 0x05 (break), which a full CH341
 *                       answers (a stall would mark the simulated-break quirk);
 *                       ch341_get_status (open) reads 0x0706, the modem status, inverted
 *   0xa4 MODEM_CTRL     ch341_set_handshake, from ch341_configure, ch341_set_termios,
 *                       ch341_dtr_rts (open, close) and ch341_tiocmset: the inverted MCR,
 *                       DTR bit 5, RTS bit 6
 * The driver has no tx_empty and no queue query: nothing asks the chip when its line is empty.
 *
 * Transmit buffer: the data sheet gives no figure at hand; taken as two of its 32-byte bulk
 * packets (an assumption until a real adapter confirms it).
 */
#include "chip_gadget.h"

#include <string.h>

enum {
    READ_VERSION = 0x5f,
    WRITE_REG = 0x9a,
    READ_REG = 0x95,
    SERIAL_INIT = 0xa1,
    MODEM_CTRL = 0xa4,
};

enum {
    REG_BREAK = 0x05,
    REG_PRESCALER = 0x12,
    REG_DIVISOR = 0x13,
    REG_LCR = 0x18,
    REG_LCR2 = 0x25,
};

static unsigned baud = 9600;
static unsigned bits = 10;
static uint8_t break_reg[2] = { 0x01, 0x40 };

/* ch341_get_divisor's encoding: baud = 48 MHz / (2^(12 - 3 ps - fact) * div). */
static unsigned decode_baud(uint16_t index)
{
    const unsigned ps = index & 3;
    const unsigned fact = (index >> 2) & 1;
    const unsigned div = 0x100 - (index >> 8);
    return div ? 48000000u / ((1u << (12 - 3 * ps - fact)) * div) : 0;
}

/* CH341_LCR_*: CS5-CS8 in bits 0-1, parity enable bit 3, two stop bits bit 2. */
static unsigned decode_bits(uint8_t lcr)
{
    return 1 + 5 + (lcr & 3) + ((lcr & 0x08) ? 1 : 0) + ((lcr & 0x04) ? 2 : 1);
}

static int request(const struct usb_ctrlrequest *setup, uint8_t *data, unsigned length)
{
    const uint16_t value = __le16_to_cpu(setup->wValue);
    const uint16_t index = __le16_to_cpu(setup->wIndex);
    switch (setup->bRequest) {
    case READ_VERSION:
        if (length < 2)
            return -1;
        data[0] = 0x31;
        data[1] = 0x00;
        return 2;
    case SERIAL_INIT:
        return 0;
    case WRITE_REG:
        if (value == (REG_DIVISOR << 8 | REG_PRESCALER)) {
            baud = decode_baud(index);
            chip_set_frame(baud, bits);
        } else if (value == (REG_LCR2 << 8 | REG_LCR)) {
            bits = decode_bits((uint8_t)index);
            chip_set_frame(baud, bits);
        } else if (value == (REG_LCR << 8 | REG_BREAK)) {
            break_reg[0] = (uint8_t)index;
            break_reg[1] = (uint8_t)(index >> 8);
        }
        return 0;
    case READ_REG:
        if (length < 2)
            return -1;
        if ((value & 0xff) == REG_BREAK) {
            memcpy(data, break_reg, 2);
        } else {
            /* 0x0706: modem status, inverted; CTS, DSR, RI and DCD all off. */
            data[0] = 0xff;
            data[1] = 0xee;
        }
        return 2;
    case MODEM_CTRL:
        chip_set_lines(!(value & (1 << 5)), !(value & (1 << 6)));
        return 0;
    default:
        return -1;
    }
}

int main(int argc, char **argv)
{
    static const struct chip ch341 = {
        .name = "ch341",
        .vendor = 0x1a86,
        .product = 0x7523,
        .bcd_device = 0x0264,
        .device_class = 0xff,
        .interface_class = 0xff,
        .packet = 32,
        .buffer = 64,
        .interrupt_in = 1,
        .request = request,
    };
    return chip_run(&ch341, argc, argv);
}
