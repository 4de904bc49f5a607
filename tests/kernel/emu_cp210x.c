/* A CP2102 USB serial chip (10c4:ea60) for the kernel stage, on gadgetfs: answers what the
 * kernel's cp210x driver (drivers/usb/serial/cp210x.c, Linux 6.1) asks, paces its line.
 *
 * Requests (vendor type; interface recipient 0x41/0xc1 unless said), each by the driver
 * function that makes it:
 *   0xff VENDOR_SPECIFIC  0x370b GET_PARTNUM, device recipient: cp210x_determine_type (attach)
 *                         reads one byte, 0x02 for a CP2102; cp2102_determine_quirks reads two,
 *                         and a chip answering both keeps event-insertion mode
 *   0x00 IFC_ENABLE       cp210x_open (1), cp210x_close (0)
 *   0x1e SET_BAUDRATE     cp210x_change_speed, from cp210x_set_termios: four bytes, the rate
 *   0x03 SET_LINE_CTL     cp210x_set_termios: data bits 8-11, parity 4-7, stop bits 0-3
 *   0x14 GET_FLOW         cp210x_set_flow_control (set_termios): 16 bytes, handed back as set
 *   0x13 SET_FLOW         cp210x_set_flow_control: ulControlHandshake's DTR (bits 0-1) and
 *                         ulFlowReplace's RTS (bits 6-7) set the lines too
 *   0x07 SET_MHS          cp210x_tiocmset_port (tiocmset, dtr_rts at open and close): DTR bit 0,
 *                         RTS bit 1, each changed only with its write bit (8, 9)
 *   0x08 GET_MDMSTS       cp210x_tiocmget: one byte, the lines as set
 *   0x10 GET_COMM_STATUS  cp210x_get_tx_queue_byte_count, from cp210x_tx_empty, which the
 *                         generic wait_until_sent polls (tcdrain, close): 19 bytes,
 *                         ulAmountInOutQueue at offset 12
 *   0x12 PURGE            cp210x_close; 0x15 EMBED_EVENTS, 0x05 SET_BREAK, 0x19 SET_CHARS:
 *                         taken
 *
 * Transmit buffer: the CP2102 data sheet gives 576 bytes (640 for receive). Whether its out-queue
 * count includes the byte in the shift register it does not say: this chip counts only bytes not
 * yet begun, the reading under which tcdrain ends one character early (an assumption until a
 * real adapter confirms it).
 */
#include "chip_gadget.h"

#include <string.h>

enum {
    IFC_ENABLE = 0x00,
    SET_LINE_CTL = 0x03,
    SET_BREAK = 0x05,
    SET_MHS = 0x07,
    GET_MDMSTS = 0x08,
    GET_COMM_STATUS = 0x10,
    PURGE = 0x12,
    SET_FLOW = 0x13,
    GET_FLOW = 0x14,
    EMBED_EVENTS = 0x15,
    SET_CHARS = 0x19,
    SET_BAUDRATE = 0x1e,
    VENDOR_SPECIFIC = 0xff,
};

enum { GET_PARTNUM = 0x370b, PARTNUM_CP2102 = 0x02 };

static unsigned baud = 9600;
static unsigned bits = 10;
static int dtr, rts;
static uint8_t flow[16];

static uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put_le32(uint8_t *p, uint32_t value)
{
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
}

/* BITS_DATA_*, BITS_PARITY_*, BITS_STOP_* of SET_LINE_CTL. */
static unsigned decode_bits(uint16_t line)
{
    const unsigned data = (line >> 8) & 0x0f;
    const unsigned parity = (line >> 4) & 0x0f;
    const unsigned stop = line & 0x0f;
    return 1 + (data ? data : 8) + (parity ? 1 : 0) + (stop == 2 ? 2 : 1);
}

static int request(const struct usb_ctrlrequest *setup, uint8_t *data, unsigned length)
{
    const uint16_t value = __le16_to_cpu(setup->wValue);
    switch (setup->bRequest) {
    case VENDOR_SPECIFIC:
        if (value != GET_PARTNUM || length < 1)
            return -1;
        data[0] = PARTNUM_CP2102;
        if (length >= 2)
            data[1] = 0;
        return length >= 2 ? 2 : 1;
    case IFC_ENABLE:
    case PURGE:
    case EMBED_EVENTS:
    case SET_BREAK:
    case SET_CHARS:
        return 0;
    case SET_BAUDRATE:
        if (length < 4)
            return -1;
        baud = le32(data);
        chip_set_frame(baud, bits);
        return 0;
    case SET_LINE_CTL:
        bits = decode_bits(value);
        chip_set_frame(baud, bits);
        return 0;
    case GET_FLOW:
        if (length < sizeof flow)
            return -1;
        memcpy(data, flow, sizeof flow);
        return sizeof flow;
    case SET_FLOW: {
        if (length < sizeof flow)
            return -1;
        memcpy(flow, data, sizeof flow);
        /* CP210X_SERIAL_DTR_ACTIVE and CP210X_SERIAL_RTS_ACTIVE; flow control counts as up. */
        const int new_dtr = (le32(flow) & 0x03) != 0;
        const int new_rts = (le32(flow + 4) >> 6 & 0x03) != 0;
        if (new_dtr != dtr || new_rts != rts) {
            dtr = new_dtr;
            rts = new_rts;
            chip_set_lines(dtr, rts);
        }
        return 0;
    }
    case SET_MHS:
        if (value & 0x100)
            dtr = value & 0x01;
        if (value & 0x200)
            rts = (value & 0x02) != 0;
        chip_set_lines(dtr, rts);
        return 0;
    case GET_MDMSTS:
        if (length < 1)
            return -1;
        data[0] = (uint8_t)((dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
        return 1;
    case GET_COMM_STATUS:
        if (length < 19)
            return -1;
        memset(data, 0, 19);
        put_le32(data + 12, chip_unsent());
        return 19;
    default:
        return -1;
    }
}

int main(int argc, char **argv)
{
    static const struct chip cp2102 = {
        .name = "cp210x",
        .vendor = 0x10c4,
        .product = 0xea60,
        .bcd_device = 0x0100,
        .device_class = 0x00,
        .interface_class = 0xff,
        .packet = 64,
        .buffer = 576,
        .interrupt_in = 0,
        .request = request,
    };
    return chip_run(&cp2102, argc, argv);
}
