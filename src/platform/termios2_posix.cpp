#include "platform/termios2_posix.h"

#include "platform/posix_calls.h"

#include <cerrno>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace porvik::termios2 {

namespace {

int ioctlErrno(PosixCalls &calls, int fd, unsigned long request, struct termios2 *tio)
{
    int r;
    do
        r = calls.ioctl(fd, request, tio);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

bool withinTolerance(unsigned wanted, unsigned actual)
{
    unsigned long long diff = wanted > actual ? wanted - actual : actual - wanted;
    return diff * 50 <= wanted; // 2 %
}

} // namespace

int setRawLine(PosixCalls &calls, int fd, unsigned baud, unsigned &actualBaud, bool markErrors)
{
    actualBaud = 0;
    struct termios2 before
    {
    };
    if (int err = ioctlErrno(calls, fd, TCGETS2, &before))
        return err;

    struct termios2 tio = before;
    // The same as cfmakeraw, plus: no software flow control, no break or parity handling.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF
                     | IXANY | INPCK | IGNPAR);
    if (markErrors)
        tio.c_iflag |= INPCK | PARMRK;
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // HUPCL: the kernel drops DTR and RTS at the last close, so the lines fall when the port
    // closes, also when the program is killed and no close of ours runs.
    tio.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
    // With O_NONBLOCK, VMIN 1 makes an empty read say EAGAIN, so 0 bytes can only mean hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
    if (int err = ioctlErrno(calls, fd, TCSETS2, &tio))
        return err;

    struct termios2 after
    {
    };
    if (int err = ioctlErrno(calls, fd, TCGETS2, &after))
        return err;
    actualBaud = after.c_ospeed;
    if (!withinTolerance(baud, after.c_ospeed) || !withinTolerance(baud, after.c_ispeed)) {
        ioctlErrno(calls, fd, TCSETS2, &before);
        return EINVAL;
    }
    return 0;
}

int currentBaud(PosixCalls &calls, int fd, unsigned &baud)
{
    struct termios2 tio
    {
    };
    if (int err = ioctlErrno(calls, fd, TCGETS2, &tio))
        return err;
    baud = tio.c_ospeed;
    return 0;
}

} // namespace porvik::termios2
