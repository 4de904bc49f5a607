/* A PL2303HX USB serial chip (067b:2303) for the kernel stage, on gadgetfs: answers what the
 * kernel's pl2303 driver (drivers/usb/serial/pl2303.c, Linux 6.1) asks, paces its line.
 *
 * pl2303_detect_type takes it for TYPE_HX from its device descriptor: class 0, ep0 packets of
 * 64 bytes, bcdUSB 1.10, bcdDevice 3.00. pl2303_calc_num_ports requires the interrupt-in
 * endpoint.
 *
 * Requests, each by the driver function that makes it:
 *   0x01 VENDOR_READ (0xc0)    pl2303_startup (attach) reads 0x8484 and 0x8383; pl2303_update_reg
 *                              (set_termios, flow control) reads register | 0x80: one byte each
 *   0x01 VENDOR_WRITE (0x40)   pl2303_startup writes 0x0404, 0, 1 and 2; pl2303_open resets the
 *                              pipes (8, 9); pl2303_update_reg writes the flow-control register
 *   0x21 GET_LINE (0xa1)       pl2303_get_line_request (set_termios): seven bytes, as last set
 *   0x20 SET_LINE (0x21)       pl2303_set_line_request (set_termios): the rate in bytes 0-3
 *                              (direct, or the divisor form with bit 31), stop bits in 4, parity
 *                              in 5, data bits in 6
 *   0x22 SET_CONTROL (0x21)    pl2303_set_control_lines, from pl2303_dtr_rts (open, close),
 *                              pl2303_tiocmset and set_termios at B0: DTR bit 0, RTS bit 1
 *   0x23 BREAK (0x21)          pl2303_set_break (close, break_ctl): taken
 * The driver has no tx_empty and no queue query: nothing asks the chip when its line is empty.
 *
 * Transmit buffer: assumed 256 bytes, the figure usually quoted for the HX's downstream buffer,
 * not checked against a data sheet here (an assumption until a real adapter confirms it).
 */
#include "chip_gadget.h"

#include <string.h>

enum {
    VENDOR_REQUEST = 0x01,
    SET_LINE = 0x20,
    GET_LINE = 0x21,
    SET_CONTROL = 0x22,
    BREAK = 0x23,
};

static uint8_t line[7] = { 0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08 }; /* 9600 8N1 */
static uint8_t registers[256];

/* The direct rate, or pl2303_encode_baud_rate_divisor's 12 MHz * 32 / (mantissa * 4^exp). */
static unsigned decode_baud(const uint8_t *p)
{
    if (p[3] & 0x80) {
        const unsigned mantissa = p[0] | (p[1] & 0x01) << 8;
        const unsigned exponent = p[1] >> 1 & 0x07;
        return mantissa ? (12000000u * 32 / mantissa) >> (exponent * 2) : 0;
    }
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}

static void apply_line(void)
{
    const unsigned stop = line[4] == 0 ? 1 : 2; /* 1.5 counted as 2: the line is never shorter */
    const unsigned bits = 1 + line[6] + (line[5] ? 1 : 0) + stop;
    chip_set_frame(decode_baud(line), bits);
}

static int request(const struct usb_ctrlrequest *setup, uint8_t *data, unsigned length)
{
    const uint16_t value = __le16_to_cpu(setup->wValue);
    const uint16_t index = __le16_to_cpu(setup->wIndex);
    switch (setup->bRequest) {
    case VENDOR_REQUEST:
        if (setup->bRequestType & USB_DIR_IN) {
            if (length < 1)
                return -1;
            data[0] = registers[value & 0x7f];
            return 1;
        }
        registers[value & 0x7f] = (uint8_t)index;
        return 0;
    case GET_LINE:
        if (length < sizeof line)
            return -1;
        memcpy(data, line, sizeof line);
        return sizeof line;
    case SET_LINE:
        if (length < sizeof line)
            return -1;
        memcpy(line, data, sizeof line);
        apply_line();
        return 0;
    case SET_CONTROL:
        chip_set_lines(value & 0x01, (value & 0x02) != 0);
        return 0;
    case BREAK:
        return 0;
    default:
        return -1;
    }
}

int main(int argc, char **argv)
{
    static const struct chip pl2303 = {
        .name = "pl2303",
        .vendor = 0x067b,
        .product = 0x2303,
        .bcd_device = 0x0300,
        .device_class = 0x00,
        .interface_class = 0xff,
        .packet = 64,
        .buffer = 256,
        .interrupt_in = 1,
        .request = request,
    };
    return chip_run(&pl2303, argc, argv);
}
