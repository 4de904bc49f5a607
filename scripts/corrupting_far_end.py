#!/usr/bin/env python3
"""A pty far end for the link test: echoes every frame of FRAME bytes, except that it flips one
bit in every 7th frame's echo and leaves every 11th frame unanswered, so a run counts
mismatches and time-outs that depend only on the frame numbers. Prints the slave's path, then
serves until killed.

    corrupting_far_end.py FRAME [LINK]   (LINK: a symlink to make to the slave, e.g. Wine's
                                          dosdevices/com5)
"""
import os
import sys
import termios
import tty

frame = int(sys.argv[1])
master, slave = os.openpty()
tty.setraw(slave)
path = os.ttyname(slave)
if len(sys.argv) > 2:
    if os.path.lexists(sys.argv[2]):
        os.unlink(sys.argv[2])
    os.symlink(path, sys.argv[2])
print(path, flush=True)

received = 0
while True:
    try:
        data = os.read(master, 4096)
    except OSError:
        break
    out = bytearray()
    for byte in data:
        number, index = divmod(received, frame)
        received += 1
        if number % 11 == 10:
            continue  # no echo: the frame times out
        if number % 7 == 6 and index == frame // 2:
            byte ^= 0x10  # one bit flipped: a mismatch
        out.append(byte)
    if out:
        os.write(master, bytes(out))
