#!/usr/bin/env python3
"""porvik-monitor end to end, on ptys, its captures read back by tshark:

  stdout   --pcap - streams a capture that holds each frame as soon as it is heard, and reads
           whole once the monitor ends (the report goes to standard error meanwhile);
  ring     --ring-size / --ring-files: a new file past the size, only the newest kept, each
           file whole on its own, no frame lost or doubled between them;
  loss     the pty's far end closed mid-capture and a new one put in its place: the file is
           valid up to the loss while the device is gone, the gap is marked, and monitoring
           resumes when the device is back.

Usage: monitor_cli_e2e.py PORVIK_MONITOR CASE WORKDIR. Exit status 0 when the case holds.
"""
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import time

from modbus_bus_sim import framed


def request(address, register):
    return framed([address, 3, 0, register & 0xFF, 0, 1])


def long_write(n):
    # A Write Multiple Registers request of 120 registers: 249 bytes.
    data = [(n * 7 + i) & 0xFF for i in range(240)]
    return framed([1, 16, 0, n & 0xFF, 0, 120, 240] + data)


def fail(*what):
    print("FAIL:", *what, file=sys.stderr)
    sys.exit(1)


def tshark_rows(path, *fields):
    args = ["tshark", "-n", "-r", path, "-T", "fields"]
    for f in fields:
        args += ["-e", f]
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"tshark could not read {path}: {run.stderr.strip()}")
    return [r.split("\t") for r in run.stdout.splitlines()]


def packets_in(stream):
    """Enhanced packet blocks among the whole blocks of a pcapng stream so far."""
    count, at = 0, 0
    while at + 12 <= len(stream):
        kind, length = struct.unpack_from("<II", stream, at)
        if length < 12 or at + length > len(stream):
            break
        count += kind == 6
        at += length
    return count


class Monitor:
    def __init__(self, exe, args, stdout=subprocess.DEVNULL):
        self.proc = subprocess.Popen([exe] + args, stdout=stdout, stderr=subprocess.PIPE)
        os.set_blocking(self.proc.stderr.fileno(), False)
        self.said = b""

    def wait_for(self, text, seconds=10):
        until = time.monotonic() + seconds
        while text.encode() not in self.said:
            if time.monotonic() > until or self.proc.poll() is not None:
                fail(f"porvik-monitor did not say {text!r}; it said:\n{self.said.decode()}")
            select.select([self.proc.stderr], [], [], 0.1)
            self.read()

    def read(self):
        try:
            chunk = self.proc.stderr.read()
        except BlockingIOError:
            chunk = None
        if chunk:
            self.said += chunk

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)
        status = self.proc.wait(timeout=30)
        os.set_blocking(self.proc.stderr.fileno(), True)
        self.said += self.proc.stderr.read()
        if status != 130:
            fail(f"porvik-monitor ended with {status}:\n{self.said.decode()}")


def pty():
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    return master, path


def say(master, frame):
    os.write(master, frame)
    time.sleep(0.02)  # far more than 3.5 characters at 19200 baud


def case_stdout(exe, work):
    master, path = pty()
    m = Monitor(exe, ["--device", path, "--baud", "19200", "--pcap", "-", "--quiet"],
                stdout=subprocess.PIPE)
    m.wait_for("listening on")
    out = m.proc.stdout.fileno()
    os.set_blocking(out, False)
    stream = b""

    def take():
        nonlocal stream
        try:
            while True:
                chunk = os.read(out, 65536)
                if not chunk:
                    break
                stream += chunk
        except BlockingIOError:
            pass

    frames = [request(5, r) for r in range(3)]
    for f in frames:
        say(master, f)
    # Live: the frames are in the stream while the monitor still runs.
    until = time.monotonic() + 5
    while packets_in(stream) < 3:
        if time.monotonic() > until:
            fail(f"the stream held {packets_in(stream)} packets of 3 while listening")
        select.select([out], [], [], 0.1)
        take()
    for r in range(3, 6):
        say(master, request(6, r))
    time.sleep(0.1)
    m.interrupt()
    os.set_blocking(out, True)
    stream += m.proc.stdout.read()
    if not stream.startswith(b"\x0a\x0d\x0d\x0a"):
        fail("standard output does not begin with a pcapng section header")
    path_out = os.path.join(work, "stdout.pcapng")
    open(path_out, "wb").write(stream)
    rows = tshark_rows(path_out, "modbus.func_code", "mbrtu.unit_id", "_ws.malformed")
    if [r[:2] for r in rows] != [["3", "5"]] * 3 + [["3", "6"]] * 3:
        fail(f"tshark read {rows}")
    if any(r[2] for r in rows):
        fail("malformed packets")
    if b"Frames: 6 (48 bytes)" not in m.said or b"  standard output" not in m.said:
        fail(f"no report of the run on standard error:\n{m.said.decode()}")
    os.close(master)
    print(f"stdout: {len(stream)} bytes, {len(rows)} packets read back")


def case_ring(exe, work):
    master, path = pty()
    base = os.path.join(work, "ring.pcapng")
    m = Monitor(exe, ["--device", path, "--baud", "19200", "--pcap", base, "--quiet",
                      "--ring-size", "0.01", "--ring-files", "2"])
    m.wait_for("listening on")
    count = 100
    for n in range(count):
        say(master, long_write(n))
    time.sleep(0.2)
    m.interrupt()
    os.close(master)
    files = sorted(f for f in os.listdir(work) if f.startswith("ring_") and f.endswith(".pcapng"))
    if len(files) != 2:
        fail(f"ring files kept: {files}")
    numbers = [int(f[5:10]) for f in files]
    if numbers[0] < 2 or numbers[1] != numbers[0] + 1:
        fail(f"not the newest two of the ring: {files}")
    registers = []
    for f in files:
        p = os.path.join(work, f)
        size = os.path.getsize(p)
        # A file ends at the first block past the size.
        if size > 10000 + 1024:
            fail(f"{f} is {size} bytes")
        rows = tshark_rows(p, "modbus.func_code", "modbus.reference_num", "_ws.malformed")
        if not rows or any(r[0] != "16" or r[2] for r in rows):
            fail(f"{f}: {rows[:3]}")
        registers += [int(r[1]) for r in rows]
    # The kept files hold the last frames, in order, none lost or doubled between them.
    want = list(range(count - len(registers), count))
    if registers != [n & 0xFF for n in want]:
        fail(f"registers across the ring: {registers}")
    print(f"ring: {files}, {len(registers)} packets, the last of {count} frames")


def case_loss(exe, work):
    link = os.path.join(work, "ttyBus")
    master, path = pty()
    os.symlink(path, link)
    capture = os.path.join(work, "loss.pcapng")
    report = os.path.join(work, "loss.json")
    m = Monitor(exe, ["--device", link, "--baud", "19200", "--pcap", capture, "--quiet",
                      "--json", report])
    m.wait_for("listening on")
    for r in range(2):
        say(master, request(3, r))
    time.sleep(0.1)
    os.close(master)  # the adapter is pulled
    os.unlink(link)
    m.wait_for("lost")
    time.sleep(0.2)
    # While the device is gone, the file is valid up to the loss and marks it.
    during = os.path.join(work, "during.pcapng")
    shutil.copyfile(capture, during)
    rows = tshark_rows(during, "modbus.func_code", "frame.comment", "_ws.malformed")
    if len(rows) != 3 or [r[0] for r in rows[:2]] != ["3", "3"] or "lost" not in rows[2][1]:
        fail(f"the capture while the device was gone: {rows}")
    if any(r[2] for r in rows):
        fail("malformed packets")

    master, path = pty()  # the adapter is back, perhaps under another name
    os.symlink(path, link)
    m.wait_for("back")
    for r in range(2, 4):
        say(master, request(3, r))
    time.sleep(0.2)
    m.interrupt()
    os.close(master)
    rows = tshark_rows(capture, "modbus.func_code", "modbus.reference_num", "frame.comment")
    got = [(r[0], r[1]) for r in rows if r[0]]
    if got != [("3", str(n)) for n in range(4)]:
        fail(f"frames around the loss: {rows}")
    if sum("lost" in r[2] for r in rows) != 1:
        fail(f"gap marks: {rows}")
    counts = json.load(open(report))
    by = {a["address"]: a for a in counts["addresses"]}
    if counts["frames"]["count"] != 4 or by[3]["requests"] != 4:
        fail(f"report: {counts['frames']}, {by.get(3)}")
    print(f"loss: {len(rows)} packets, the gap marked, 4 frames counted")


def main():
    exe, case, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    {"stdout": case_stdout, "ring": case_ring, "loss": case_loss}[case](exe, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
