/* The gadgetfs side shared by the chip emulators; see chip_gadget.h. */
#define _GNU_SOURCE
#include "chip_gadget.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/gadgetfs.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define GADGET_DIR "/dev/gadget"
/* The bytes a chip can hold in its line queue, at most; a chip states its own buffer. */
#define MAX_QUEUE 4096

/* Set once by chip_run before descriptors are written or any thread starts; every later function
   reads the chip's packet size, buffer, endpoints and request handler through it. */
static const struct chip *the_chip;
static int log_fd = -1;
/* Guards the paced line below and char_ns, shared by the bulk-out thread and the handlers'
   queries. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* The paced line: when each byte taken in ends its last stop bit, oldest first. */
static int64_t ends[MAX_QUEUE];
/* A ring over ends: first_end indexes the oldest byte still on the line and end_count counts the
   bytes from there, so a new byte goes at (first_end + end_count) % MAX_QUEUE. */
static unsigned first_end, end_count;
static int64_t line_free; /* when the last byte taken in has left */
/* The time one character takes on the line; it starts at 10 bits at 9600 baud, 1041666 ns after
   integer division, until chip_set_frame replaces it. */
static int64_t char_ns = 10 * 1000000000LL / 9600;

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void log_line(const char *format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    /* Each log line goes out in one write call to a descriptor opened for appending. */
    if (n > 0 && write(log_fd, text, (size_t)n) < 0)
        perror("log");
}

/* Drops the bytes that have left; the caller holds the lock. */
static void settle(int64_t now)
{
    /* ends only grow from oldest to newest, because each byte starts no earlier than line_free, so
       popping from the front until an end lies in the future drops exactly the bytes that have
       left. */
    while (end_count > 0 && ends[first_end] <= now) {
        first_end = (first_end + 1) % MAX_QUEUE;
        --end_count;
    }
}

void chip_set_lines(int dtr, int rts)
{
    /* DTR and RTS are logged as 0 or 1 whatever nonzero value the handler passes. */
    log_line("L %lld %d %d\n", (long long)now_ns(), dtr ? 1 : 0, rts ? 1 : 0);
}

void chip_set_frame(unsigned baud, unsigned bits)
{
    /* A zero rate or width would divide by zero or stop the line, so it leaves the previous frame
       in force and logs nothing. */
    if (baud == 0 || bits == 0)
        return;
    pthread_mutex_lock(&lock);
    /* For example, 115200 baud with 10 bits gives 86805 ns. Bytes already queued keep the end
       times they were given; only bytes taken in later are paced at the new rate. */
    char_ns = (int64_t)bits * 1000000000LL / baud;
    pthread_mutex_unlock(&lock);
    log_line("F %u %u\n", baud, bits);
}

unsigned chip_in_buffer(void)
{
    pthread_mutex_lock(&lock);
    settle(now_ns());
    const unsigned count = end_count;
    pthread_mutex_unlock(&lock);
    return count;
}

unsigned chip_unsent(void)
{
    pthread_mutex_lock(&lock);
    const int64_t now = now_ns();
    settle(now);
    unsigned count = end_count;
    /* The oldest byte is in the shift register once its start bit has gone. */
    if (count > 0 && ends[first_end] - char_ns <= now)
        --count;
    pthread_mutex_unlock(&lock);
    return count;
}

/* Takes packets off the bulk-out endpoint only while the buffer has room for one. */
static void *bulk_out(void *arg)
{
    const int fd = *(int *)arg;
    const unsigned packet = the_chip->packet;
    uint8_t data[512];
    for (;;) {
        pthread_mutex_lock(&lock);
        const int64_t now = now_ns();
        settle(now);
        int64_t wait_until = 0;
        /* Room for a whole packet is needed before the endpoint is read, so the host's transfer
           stays pending while the buffer is full. With buffer 128, packet 64 and 100 bytes queued,
           36 must go and the wait lasts until the 36th oldest byte's end. */
        if (end_count + packet > the_chip->buffer) {
            /* Room comes when enough of the oldest bytes have left. */
            const unsigned must_go = end_count + packet - the_chip->buffer;
            wait_until = ends[(first_end + must_go - 1) % MAX_QUEUE];
        }
        pthread_mutex_unlock(&lock);
        /* After the nap the loop settles and checks again rather than reading at once; wait_until
           stays 0 when there is room already. */
        if (wait_until > now) {
            const int64_t ns = wait_until - now;
            struct timespec nap = { ns / 1000000000LL, ns % 1000000000LL };
            nanosleep(&nap, NULL);
            continue;
        }
        /* Blocks until the host sends a packet of up to the endpoint's size. */
        const ssize_t got = read(fd, data, packet);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            /* The host went (unconfigured or unplugged): wait for the end. */
            if (errno == ESHUTDOWN || errno == ENODEV || errno == ECONNRESET) {
                /* Polls every 20 ms for the host to configure the device again. */
                usleep(20000);
                continue;
            }
            perror("bulk out");
            return NULL;
        }
        pthread_mutex_lock(&lock);
        const int64_t arrived = now_ns();
        log_line("P %lld %zd\n", (long long)arrived, got);
        settle(arrived);
        for (ssize_t i = 0; i < got && end_count < MAX_QUEUE; ++i) {
            /* A byte starts when the previous one has left or, on an idle line, when its packet
               arrived: three bytes arriving on an idle line at time T end at T + char_ns, T + 2
               char_ns and T + 3 char_ns. */
            const int64_t start = line_free > arrived ? line_free : arrived;
            line_free = start + char_ns;
            ends[(first_end + end_count) % MAX_QUEUE] = line_free;
            ++end_count;
            log_line("B %lld %02x\n", (long long)line_free, data[i]);
        }
        pthread_mutex_unlock(&lock);
    }
}

static int open_endpoint(const char *name, const struct usb_endpoint_descriptor *desc)
{
    char path[256];
    snprintf(path, sizeof path, GADGET_DIR "/%s", name);
    const int fd = open(path, O_RDWR);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    /* gadgetfs configures an endpoint from a 4-byte tag of 1 followed by its descriptor; the
       descriptor must be the same one write_descriptors put in the configuration. */
    uint8_t buffer[4 + USB_DT_ENDPOINT_SIZE];
    const uint32_t tag = 1;
    memcpy(buffer, &tag, 4);
    memcpy(buffer + 4, desc, USB_DT_ENDPOINT_SIZE);
    if (write(fd, buffer, sizeof buffer) < 0) {
        perror(name);
        close(fd);
        return -1;
    }
    return fd;
}

static struct usb_endpoint_descriptor endpoint(uint8_t address, uint8_t type, uint16_t size)
{
    struct usb_endpoint_descriptor desc;
    memset(&desc, 0, sizeof desc);
    desc.bLength = USB_DT_ENDPOINT_SIZE;
    desc.bDescriptorType = USB_DT_ENDPOINT;
    desc.bEndpointAddress = address;
    desc.bmAttributes = type;
    desc.wMaxPacketSize = __cpu_to_le16(size);
    /* An interval of 1 for the interrupt endpoint; bulk endpoints carry 0. */
    desc.bInterval = type == USB_ENDPOINT_XFER_INT ? 1 : 0;
    return desc;
}

/* dummy_hcd's endpoints by name: any address works, as the host sees the descriptors. */
static struct usb_endpoint_descriptor ep_in, ep_out, ep_int;
/* -1 until start_endpoints opens them; out_fd also marks whether the endpoints have been started. */
static int out_fd = -1;
static int in_fd = -1;
static int int_fd = -1;

static void start_endpoints(void)
{
    /* SET_CONFIGURATION can come more than once, so the endpoints and the bulk-out thread are set
       up only the first time the bulk-out endpoint opens. */
    if (out_fd >= 0)
        return;
    in_fd = open_endpoint("ep1in-bulk", &ep_in);
    out_fd = open_endpoint("ep2out-bulk", &ep_out);
    if (the_chip->interrupt_in || the_chip->class_length)
        int_fd = open_endpoint("ep5in-int", &ep_int);
    if (out_fd < 0)
        return;
    /* Static so the address handed to the thread stays valid after this function returns. */
    static int fd;
    fd = out_fd;
    pthread_t thread;
    pthread_create(&thread, NULL, bulk_out, &fd);
}

/* Finds the controller's file (the only one there before the gadget is up). */
static int open_ep0(void)
{
    DIR *dir = opendir(GADGET_DIR);
    if (!dir) {
        perror(GADGET_DIR);
        return -1;
    }
    char path[300] = "";
    for (struct dirent *entry; (entry = readdir(dir));) {
        /* Skips "." entries and the ep* endpoint files, taking the first other name as the
           controller. */
        if (entry->d_name[0] != '.' && strncmp(entry->d_name, "ep", 2) != 0) {
            snprintf(path, sizeof path, GADGET_DIR "/%s", entry->d_name);
            break;
        }
    }
    closedir(dir);
    if (!path[0]) {
        fprintf(stderr, "no controller in " GADGET_DIR "\n");
        return -1;
    }
    return open(path, O_RDWR);
}

static size_t append(uint8_t *buffer, size_t at, const void *desc, size_t size)
{
    memcpy(buffer + at, desc, size);
    return at + size;
}

static struct usb_interface_descriptor interface_descriptor(uint8_t number, uint8_t endpoints,
                                                            uint8_t class, uint8_t subclass,
                                                            uint8_t protocol)
{
    struct usb_interface_descriptor interface;
    memset(&interface, 0, sizeof interface);
    interface.bLength = USB_DT_INTERFACE_SIZE;
    interface.bDescriptorType = USB_DT_INTERFACE;
    interface.bInterfaceNumber = number;
    interface.bNumEndpoints = endpoints;
    interface.bInterfaceClass = class;
    interface.bInterfaceSubClass = subclass;
    interface.bInterfaceProtocol = protocol;
    return interface;
}

static int write_descriptors(int fd)
{
    const struct chip *c = the_chip;
    uint8_t buffer[256];
    size_t at = 0;
    const uint32_t tag = 0;
    memcpy(buffer, &tag, 4);
    at = 4;

    struct usb_config_descriptor config;
    memset(&config, 0, sizeof config);
    config.bLength = USB_DT_CONFIG_SIZE;
    config.bDescriptorType = USB_DT_CONFIG;
    /* A CDC device puts the interrupt endpoint in a communication interface and the bulk pair in a
       separate data interface, hence two interfaces. */
    config.bNumInterfaces = c->class_length ? 2 : 1;
    config.bConfigurationValue = 1;
    config.bmAttributes = USB_CONFIG_ATT_ONE;
    config.bMaxPower = 50;
    const size_t config_at = at;
    at = append(buffer, at, &config, USB_DT_CONFIG_SIZE);

    ep_in = endpoint(USB_DIR_IN | 1, USB_ENDPOINT_XFER_BULK, c->packet);
    ep_out = endpoint(USB_DIR_OUT | 2, USB_ENDPOINT_XFER_BULK, c->packet);
    ep_int = endpoint(USB_DIR_IN | 5, USB_ENDPOINT_XFER_INT, 8);
    struct usb_interface_descriptor interface;
    if (c->class_length) {
        /* CDC: the communication interface with its functional descriptors and the
         * notification endpoint, then the data interface with the bulk pair. */
        interface = interface_descriptor(0, 1, c->interface_class, c->interface_subclass,
                                         c->interface_protocol);
        at = append(buffer, at, &interface, USB_DT_INTERFACE_SIZE);
        at = append(buffer, at, c->class_descriptors, c->class_length);
        at = append(buffer, at, &ep_int, USB_DT_ENDPOINT_SIZE);
        interface = interface_descriptor(1, 2, USB_CLASS_CDC_DATA, 0, 0);
        at = append(buffer, at, &interface, USB_DT_INTERFACE_SIZE);
    } else {
        interface = interface_descriptor(0, c->interrupt_in ? 3 : 2, c->interface_class,
                                         c->interface_subclass, c->interface_protocol);
        at = append(buffer, at, &interface, USB_DT_INTERFACE_SIZE);
        if (c->interrupt_in)
            at = append(buffer, at, &ep_int, USB_DT_ENDPOINT_SIZE);
    }
    at = append(buffer, at, &ep_in, USB_DT_ENDPOINT_SIZE);
    at = append(buffer, at, &ep_out, USB_DT_ENDPOINT_SIZE);
    /* wTotalLength lies at offset 2 of the configuration descriptor and is patched once everything
       after it is appended: one interface with interrupt, bulk in and bulk out gives 9 + 9 + 3 * 7
       = 39 bytes. */
    const uint16_t total = __cpu_to_le16((uint16_t)(at - config_at));
    memcpy(buffer + config_at + 2, &total, 2);

    /* No strings: gadgetfs would hand their requests to us. */
    struct usb_device_descriptor device;
    memset(&device, 0, sizeof device);
    device.bLength = USB_DT_DEVICE_SIZE;
    device.bDescriptorType = USB_DT_DEVICE;
    device.bcdUSB = __cpu_to_le16(0x0110);
    device.bDeviceClass = c->device_class;
    device.bMaxPacketSize0 = 64;
    device.idVendor = __cpu_to_le16(c->vendor);
    device.idProduct = __cpu_to_le16(c->product);
    device.bcdDevice = __cpu_to_le16(c->bcd_device);
    device.bNumConfigurations = 1;
    /* After the tag 0 and the configuration, the device descriptor ends the block that gadgetfs
       takes on ep0. */
    at = append(buffer, at, &device, USB_DT_DEVICE_SIZE);

    if (write(fd, buffer, at) < 0) {
        perror("ep0 descriptors");
        return -1;
    }
    return 0;
}

static void handle_setup(int fd, const struct usb_ctrlrequest *setup)
{
    const unsigned length = __le16_to_cpu(setup->wLength);
    uint8_t data[256];
    memset(data, 0, sizeof data);
    /* The data stage is clipped to the 256-byte buffer the handler fills or reads. */
    const unsigned size = length < sizeof data ? length : sizeof data;
    const int standard = (setup->bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD;
    if (standard && (setup->bRequest == USB_REQ_SET_CONFIGURATION
                     || setup->bRequest == USB_REQ_SET_INTERFACE)) {
        if (setup->bRequest == USB_REQ_SET_CONFIGURATION && __le16_to_cpu(setup->wValue) != 0)
            start_endpoints();
        if (read(fd, NULL, 0) < 0)
            perror("ack");
        return;
    }
    if (setup->bRequestType & USB_DIR_IN) {
        /* Other standard IN requests get -1 and are stalled; only class and vendor requests reach
           the chip's handler. */
        const int n = standard ? -1 : the_chip->request(setup, data, size);
        if (n < 0) {
            /* A zero-length read against an IN request stalls it; EL2HLT is taken as the stall
               done, and anything else is reported. */
            if (read(fd, NULL, 0) >= 0 || errno != EL2HLT)
                fprintf(stderr, "%s: stall of %02x failed\n", the_chip->name, setup->bRequest);
        } else if (write(fd, data, (size_t)n) < 0) {
            perror("ep0 in");
        }
        return;
    }
    /* The OUT data stage is read first so the handler sees what the host sent. */
    if (length > 0 && read(fd, data, size) < 0) {
        perror("ep0 out data");
        return;
    }
    const int n = standard ? -1 : the_chip->request(setup, data, size);
    if (length > 0)
        return; /* the data stage ended the transfer; it cannot be stalled here */
    if (n < 0) {
        if (write(fd, NULL, 0) >= 0 || errno != EL2HLT)
            fprintf(stderr, "%s: stall of %02x failed\n", the_chip->name, setup->bRequest);
    } else if (read(fd, NULL, 0) < 0) {
        perror("ack");
    }
}

int chip_run(const struct chip *chip, int argc, char **argv)
{
    the_chip = chip;
    /* A chip answers at once: ahead of the probe on the guest's one CPU, so that the times it
     * records are those of the bus, not of its turn to run. Its threads inherit this. */
    struct sched_param param = { .sched_priority = 50 };
    /* Failure to get the real-time priority is only reported; the chip runs on at normal priority. */
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        perror("SCHED_FIFO");
    const char *log_path = argc > 1 ? argv[1] : "/tmp/chip.log";
    /* Truncated at each run so the probe reads only this run's lines. */
    log_fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        perror(log_path);
        return 1;
    }
    const int fd = open_ep0();
    /* The descriptors must be written to ep0 before any events can be read from it. */
    if (fd < 0 || write_descriptors(fd) < 0)
        return 1;
    for (;;) {
        struct usb_gadgetfs_event events[5];
        const ssize_t got = read(fd, events, sizeof events);
        if (got < 0) {
            /* EINTR and EIDRM are retried; any other error ends the chip. */
            if (errno == EINTR || errno == EIDRM)
                continue;
            perror("ep0 events");
            return 1;
        }
        /* One read can deliver several events; only SETUP needs an answer, the rest are ignored. */
        for (size_t i = 0; i < (size_t)got / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case GADGETFS_SETUP:
                handle_setup(fd, &events[i].u.setup);
                break;
            case GADGETFS_CONNECT:
            case GADGETFS_DISCONNECT:
            case GADGETFS_SUSPEND:
            case GADGETFS_NOP:
            default:
                break;
            }
        }
    }
}
