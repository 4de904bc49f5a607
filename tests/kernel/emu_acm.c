/* A microcontroller's CDC ACM serial adapter for the kernel stage, on gadgetfs: answers what
 * the kernel's cdc_acm driver (drivers/usb/class/cdc-acm.c, Linux 6.1) asks, and, unlike the
 * kernel's own ACM gadget, paces its line. acm_probe takes it by class: a communication
 * interface (2/2/1) whose union descriptor names the data interface.
 *
 * Requests (class type, interface recipient: 0x21), each by the driver function that makes it:
 *   0x20 SET_LINE_CODING          acm_set_line, from acm_probe and acm_tty_set_termios: seven
 *                                 bytes, the rate in 0-3, stop bits in 4 (0: one, 1: one and a
 *                                 half, 2: two), parity in 5, data bits in 6
 *   0x22 SET_CONTROL_LINE_STATE   acm_set_control, from acm_port_dtr_rts (open, close),
 *                                 acm_tty_tiocmset and acm_tty_set_termios at B0: DTR bit 0,
 *                                 RTS bit 1
 *   0x23 SEND_BREAK               acm_tty_break_ctl: taken
 * The driver has no tx_empty and no queue query; its TIOCOUTQ counts whole busy write buffers.
 *
 * Transmit buffer: a microcontroller's, of no one make: taken as two 64-byte packets (an
 * assumption; adapters differ).
 */
#include "chip_gadget.h"

#include <string.h>

enum {
    SET_LINE_CODING = 0x20,
    GET_LINE_CODING = 0x21,
    SET_CONTROL_LINE_STATE = 0x22,
    SEND_BREAK = 0x23,
};

static uint8_t coding[7] = { 0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08 }; /* 9600 8N1 */

static int request(const struct usb_ctrlrequest *setup, uint8_t *data, unsigned length)
{
    const uint16_t value = __le16_to_cpu(setup->wValue);
    switch (setup->bRequest) {
    case SET_LINE_CODING: {
        if (length < sizeof coding)
            return -1;
        memcpy(coding, data, sizeof coding);
        const unsigned baud = coding[0] | coding[1] << 8 | coding[2] << 16
            | (unsigned)coding[3] << 24;
        /* One and a half stop bits counted as two: the line is never shorter. */
        const unsigned stop = coding[4] == 0 ? 1 : 2;
        chip_set_frame(baud, 1 + coding[6] + (coding[5] ? 1 : 0) + stop);
        return 0;
    }
    case GET_LINE_CODING:
        if (length < sizeof coding)
            return -1;
        memcpy(data, coding, sizeof coding);
        return sizeof coding;
    case SET_CONTROL_LINE_STATE:
        chip_set_lines(value & 0x01, (value & 0x02) != 0);
        return 0;
    case SEND_BREAK:
        return 0;
    default:
        return -1;
    }
}

int main(int argc, char **argv)
{
    /* Header (CDC 1.10), call management (data on interface 1), ACM (line coding and
     * control line state), union (control 0, data 1). */
    static const uint8_t functional[] = {
        0x05, 0x24, 0x00, 0x10, 0x01, /**/ 0x05, 0x24, 0x01, 0x00, 0x01,
        0x04, 0x24, 0x02, 0x02, /**/ 0x05, 0x24, 0x06, 0x00, 0x01,
    };
    static const struct chip acm = {
        .name = "acm",
        .vendor = 0x1d6b,
        .product = 0x0106,
        .bcd_device = 0x0100,
        .device_class = USB_CLASS_COMM,
        .interface_class = USB_CLASS_COMM,
        .interface_subclass = 2,
        .interface_protocol = 1,
        .packet = 64,
        .buffer = 128,
        .interrupt_in = 1,
        .class_descriptors = functional,
        .class_length = sizeof functional,
        .request = request,
    };
    return chip_run(&acm, argc, argv);
}
