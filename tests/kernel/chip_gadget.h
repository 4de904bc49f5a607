/* A USB serial chip as the kernel stage's guest sees it: a device on dummy_hcd's virtual
 * controller, run from user space through gadgetfs, whose vendor requests a small handler per
 * chip answers (emu_ch341.c, emu_cp210x.c, emu_pl2303.c, emu_acm.c). What this part does for all of them:
 *
 * - enumerates with one interface: bulk in, bulk out and, where the chip has one, interrupt in
 *   (a CDC ACM device with two, as the class has it);
 * - paces the bulk-out bytes at the line's rate: a byte goes on the line when the one before
 *   it has left, and the chip takes a packet off the bus only when its transmit buffer has room
 *   for it, so that the host's URBs complete as they would on the chip;
 * - writes a log the probe reads, one line each, in CLOCK_MONOTONIC nanoseconds:
 *       L <ns> <dtr> <rts>   the driver set the modem lines (logged before the request is
 *                            acknowledged, so at the latest when the host's transfer ends)
 *       B <ns> <byte>        the end of that byte's last stop bit on the paced line
 *       F <baud> <bits>      the driver set the rate and the bits of one character
 *
 * Runs only in the guest, on the kernel's own gadgetfs; never on the host.
 */
#ifndef PORVIK_CHIP_GADGET_H
#define PORVIK_CHIP_GADGET_H

#include <linux/usb/ch9.h>
#include <stddef.h>
#include <stdint.h>

struct chip
{
    const char *name;
    uint16_t vendor;
    uint16_t product;
    uint16_t bcd_device;
    uint8_t device_class;
    uint8_t interface_class;
    uint8_t interface_subclass;
    uint8_t interface_protocol;
    uint16_t packet; /* bulk endpoints' wMaxPacketSize */
    unsigned buffer; /* transmit buffer: bytes taken in and not yet fully sent */
    int interrupt_in; /* an interrupt-in endpoint (8 bytes) */
    /* Class descriptors after the first interface's, for a CDC device: with them the first
     * interface has the interrupt endpoint alone and a second, data interface the bulk pair. */
    const uint8_t *class_descriptors;
    size_t class_length;
    /* A control request the kernel's gadgetfs leaves to user space. For IN, fill data (up to
     * length) and return how many bytes; for OUT, data holds what the host sent. A negative
     * return stalls the request. */
    int (*request)(const struct usb_ctrlrequest *setup, uint8_t *data, unsigned length);
};

/* Runs the chip until SIGTERM (which closes ep0: the host sees it unplugged). */
int chip_run(const struct chip *chip, int argc, char **argv);

/* For the handlers. */
void chip_set_lines(int dtr, int rts);
void chip_set_frame(unsigned baud, unsigned bits);
/* Bytes taken in whose start bit has not yet gone out (the one in the shift register is not
 * among them). */
unsigned chip_unsent(void);
/* Bytes taken in and not yet fully sent (the shift register's among them). */
unsigned chip_in_buffer(void);

#endif
