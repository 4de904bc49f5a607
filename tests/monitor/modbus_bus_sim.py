#!/usr/bin/env python3
"""A simulated Modbus RTU bus for porvik-monitor.

A master polls several slaves through a pty (or, --four-wire, requests through one pty and
answers through another), with set idle gaps and turnarounds, answers with bad CRCs,
exceptions, a silent address, requests the master spoiled, broadcasts, answers nobody asked
for and silences of more than 1.5 characters inside frames. A pty has no line: its bytes come
whole, and the monitor times them by its reads alone. So each burst counts from the moment
the monitor's reading thread has read it (its own read count, /proc/PID/task/TID/io, tells),
and the next silence is timed from there: a busy machine that holds the kernel's hand-over or
the read up stretches the bus's silences, never shortens them, and the ground truth (frames,
per-address counts, response times) is what the monitor could see. porvik-monitor's JSON
report must match it exactly, its response-time percentiles within 1 ms, and tshark must read
the capture's frames with the same function codes and nothing malformed. --lines keeps the
monitor's frame lines (bus.lines) beside the truth (bus.truth, bus.times) for a diff.

Exit status 0 when everything matches; 1 with the differences listed otherwise.
"""
import argparse
import json
import math
import os
import random
import select
import signal
import subprocess
import sys
import time


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def framed(data):
    crc = crc16(data)
    return bytes(data) + bytes([crc & 0xFF, crc >> 8])


def spoil(frame):
    return frame[:-1] + bytes([frame[-1] ^ 0x5A])


class Counts:
    FIELDS = ("requests", "answers", "noAnswer", "crcBad", "exceptions", "unsolicited",
              "innerGaps")

    def __init__(self):
        self.c = {f: 0 for f in self.FIELDS}
        self.times = []


class Bus:
    def __init__(self, baud, four_wire, masters):
        self.char = 10.0 / baud  # seconds a character
        self.inner = 0.00075 if baud > 19200 else 1.5 * self.char
        self.frame_gap = 0.00175 if baud > 19200 else 3.5 * self.char
        self.join_window = max(4 * self.frame_gap, 0.020)
        self.four_wire = four_wire
        self.masters = masters  # fd for requests, fd for answers
        self.frames = []  # (start, port, bytes)
        self.stats = {}
        self.line_end = time.monotonic()
        self.timing_misses = 0
        self.split_addresses = []
        self.answer_times = []
        self.monitor_pid = None  # set: each burst counts from when the monitor has read it
        self.readers = {}  # fd -> the monitor's thread that reads it
        self.late_reads = 0  # bursts the monitor read more than 1 ms after they were written

    def counts(self, address):
        return self.stats.setdefault(address, Counts())

    def sleep_until(self, t):
        # Slept, never spun: the kernel hands a pty's written bytes to its reader from a worker
        # on the writer's CPU, and a writer spinning at real-time priority holds that worker,
        # and so the monitor's read, back until its next write.
        while True:
            left = t - time.monotonic()
            if left <= 0:
                return
            time.sleep(left)

    def read_counts(self):
        """Bytes each of the monitor's threads has read so far (/proc/PID/task/TID/io)."""
        counts = {}
        base = f"/proc/{self.monitor_pid}/task"
        for tid in os.listdir(base):
            try:
                with open(f"{base}/{tid}/io") as io:
                    counts[tid] = int(io.readline().split()[1])
            except (OSError, ValueError, IndexError):
                pass
        return counts

    def wait_read(self, fd, data, before):
        """When the monitor's reading thread has read data: its own read count tells, as a
        pty says nothing of when its bytes reached the reader."""
        # The port reads with PARMRK, which doubles each data byte 0xFF.
        want = len(data) + data.count(0xFF)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            counts = self.read_counts()
            tid = self.readers.get(fd)
            if tid is None:
                # The first burst on this port finds its reader: the thread that read it (not
                # the main thread, which reads the link threads' wake-ups).
                grown = [t for t, n in counts.items()
                         if n - before.get(t, 0) >= want and t != str(self.monitor_pid)]
                if len(grown) == 1:
                    self.readers[fd] = grown[0]
                    return time.monotonic()
            elif counts.get(tid, 0) - before.get(tid, 0) >= want:
                return time.monotonic()
            time.sleep(0.00005)
        raise RuntimeError("porvik-monitor did not read what was written within 5 s")

    def burst(self, fd, data, silence):
        """data written `silence` after the last burst was read: a pty has no line, so its
        bytes take no time to come and the silence is all the reader sees between them."""
        self.sleep_until(self.line_end + silence)
        before = self.read_counts() if self.monitor_pid else None
        written = time.monotonic()
        os.write(fd, data)
        if before is not None:
            # The bytes reach the reader through the kernel's worker, which a busy machine
            # holds up: they end on the line when the monitor could first read them.
            read = self.wait_read(fd, data, before)
            if read - written > 0.001:
                self.late_reads += 1
            written = read
        # A late write stretches the silence before it, never the bytes. A pty has no line:
        # its bytes come whole when they are read, so that is where they begin and end.
        self.line_end = written
        return written, written

    def frame(self, port, data, silence, inner_at=None):
        fd = self.masters[port]
        if inner_at is None:
            start, end = self.burst(fd, data, silence)
            gap = None
        else:
            start, first_end = self.burst(fd, data[:inner_at], silence)
            target = (self.inner + self.frame_gap) / 2
            second_start, end = self.burst(fd, data[inner_at:], target)
            # The silence as read: at least the one asked for, more where the machine held a
            # read up. Past a frame gap the monitor joins the two parts again by their Modbus
            # length and CRC, within its join window; beyond that they are two frames.
            gap = second_start - first_end
            if gap > self.join_window - 0.001:
                self.timing_misses += 1
                # The monitor sees the front and the rest as two frames: the addresses in their
                # first bytes may count them otherwise than the whole.
                self.split_addresses += [data[0], data[inner_at]]
        self.frames.append((start, port, data))
        return start, end, gap


def run_traffic(bus, transactions, rng):
    req_port, ans_port = 0, (1 if bus.four_wire else 0)
    idle = bus.frame_gap * 1.6
    silent = 7
    answering = [1, 2, 3, 9]
    waiting = None  # the address of a request still waiting, 1-wire pairing
    for _ in range(transactions):
        pick = rng.random()
        silence = idle + rng.uniform(0, 0.0005)
        if pick < 0.01:
            # Broadcast: a write to everyone, no answer.
            req = framed([0, 6, 0, 1, 0, rng.randrange(256)])
            bus.frame(req_port, req, silence)
            end_waiting(bus, waiting)
            waiting = None
            bus.counts(0).c["requests"] += 1
            continue
        if pick < 0.02:
            # An answer nobody asked for (a byte count no request has).
            address = rng.choice(answering)
            ans = framed([address, 3, 4, 1, 2, 3, 4])
            bus.frame(ans_port, ans, silence)
            bus.counts(address).c["unsolicited"] += 1
            continue
        if pick < 0.04:
            # The master spoiled a request: nobody answers it.
            address = rng.choice([1, 2, 3])
            if address == waiting:
                address = 1 if waiting != 1 else 2
            req = spoil(framed([address, 3, 0, 0x10, 0, 2]))
            bus.frame(req_port, req, silence)
            bus.counts(address).c["crcBad"] += 1
            continue
        address = silent if pick < 0.10 else rng.choice(answering)
        function = rng.choice([3, 4, 6, 16])
        if function in (3, 4):
            count = rng.randrange(1, 8)
            req = framed([address, function, 0, rng.randrange(256), 0, count])
        elif function == 6:
            req = framed([address, 6, 0, rng.randrange(256), rng.randrange(256), rng.randrange(256)])
        else:
            regs = rng.randrange(1, 4)
            body = [rng.randrange(256) for _ in range(2 * regs)]
            req = framed([address, 16, 0, 1, 0, regs, 2 * regs] + body)
        inner = rng.random() < 0.05
        _, req_end, _ = bus.frame(req_port, req, silence,
                                  inner_at=rng.randrange(2, len(req) - 1) if inner else None)
        end_waiting(bus, waiting)
        waiting = None
        c = bus.counts(address)
        c.c["requests"] += 1
        if inner:
            c.c["innerGaps"] += 1
        if address == silent:
            waiting = address
            bus.line_end += 0.005  # the master waits, then goes on
            continue
        kind = rng.random()
        if kind < 0.06:
            ans = framed([address, function | 0x80, rng.choice([1, 2, 3, 4, 6])])
            c.c["exceptions"] += 1
        elif function in (3, 4):
            ans = framed([address, function, 2 * count] + [rng.randrange(256) for _ in range(2 * count)])
        else:
            ans = req[:6] if function == 16 else req[:-2]
            ans = framed(list(ans))
        if 0.06 <= kind < 0.10:
            ans = spoil(ans)
            c.c["crcBad"] += 1
        # A slave answers no sooner than a frame gap after the request, as Modbus RTU asks.
        turnaround = rng.uniform(bus.frame_gap * 1.2, bus.frame_gap * 1.2 + 0.003)
        inner = rng.random() < 0.05 and len(ans) > 4
        if inner:
            c.c["innerGaps"] += 1
        ans_start, _, _ = bus.frame(ans_port, ans, turnaround,
                                    inner_at=rng.randrange(2, len(ans) - 1) if inner else None)
        c.c["answers"] += 1
        c.times.append(ans_start - req_end)
        bus.answer_times.append((ans_start, ans_start - req_end))
    end_waiting(bus, waiting)


def end_waiting(bus, address):
    if address is not None:
        bus.counts(address).c["noAnswer"] += 1


def unmatched(got, want, resync=12):
    """Items of got not lined up with want: walked side by side, and past a difference lined
    up again where the next `resync` items agree (a piece more or less in got)."""
    i = j = missed = 0
    while i < len(got) and j < len(want):
        if got[i] == want[j]:
            i += 1
            j += 1
            continue
        for skip_got, skip_want in ((1, 0), (2, 1), (1, 1), (2, 0), (0, 1), (3, 1), (2, 2)):
            a, b = i + skip_got, j + skip_want
            if got[a:a + resync] == want[b:b + resync]:
                break
        else:
            skip_got, skip_want = 1, 1
        missed += skip_got
        i += skip_got
        j += skip_want
    return missed + (len(got) - i)


def nearest_rank(values, p):
    ordered = sorted(values)
    return ordered[max(1, math.ceil(p * len(ordered))) - 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--monitor", required=True)
    ap.add_argument("--transactions", type=int, default=10000)
    ap.add_argument("--baud", type=int, default=38400)
    ap.add_argument("--four-wire", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workdir", default=".")
    ap.add_argument("--tshark", default="tshark")
    ap.add_argument("--lines", action="store_true", help="keep the monitor's frame lines")
    args = ap.parse_args()

    os.makedirs(args.workdir, exist_ok=True)
    ports = 2 if args.four_wire else 1
    masters, slaves = [], []
    for _ in range(ports):
        m, s = os.openpty()
        masters.append(m)
        slaves.append(os.ttyname(s))
        os.close(s)
    capture = os.path.join(args.workdir, "bus.pcapng")
    report = os.path.join(args.workdir, "bus.json")
    command = [args.monitor, "--baud", str(args.baud), "--pcap", capture, "--json", report,
               "--report", os.path.join(args.workdir, "bus.txt")]
    if not args.lines:
        command.append("--quiet")
    for s in slaves:
        command += ["--device", s]
    lines = open(os.path.join(args.workdir, "bus.lines"), "w") if args.lines else None
    monitor = subprocess.Popen(command, stdout=lines, stderr=subprocess.PIPE, text=True)
    said = ""
    deadline = time.monotonic() + 20
    while said.count("listening on") < ports:
        if time.monotonic() > deadline or monitor.poll() is not None:
            print("porvik-monitor did not start listening:", said, file=sys.stderr)
            return 1
        ready, _, _ = select.select([monitor.stderr], [], [], 0.5)
        if ready:
            said += monitor.stderr.readline()
    sys.stderr.write(said)

    # Writes at real-time priority where allowed, so the times they are taken at hold.
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(50))
    except (PermissionError, OSError):
        pass
    bus = Bus(args.baud, args.four_wire, masters if ports == 2 else masters * 2)
    bus.monitor_pid = monitor.pid
    bus.line_end = time.monotonic() + 0.05
    began = time.monotonic()
    run_traffic(bus, args.transactions, random.Random(args.seed))
    took = time.monotonic() - began
    time.sleep(0.3)
    monitor.send_signal(signal.SIGINT)
    rest = monitor.stderr.read()
    status = monitor.wait(timeout=60)
    for m in masters:
        os.close(m)
    if status != 130:
        print("porvik-monitor ended with", status, rest, file=sys.stderr)
        return 1

    problems = []
    got = json.load(open(report))
    if args.lines:
        with open(os.path.join(args.workdir, "bus.truth"), "w") as truth:
            for start, port, data in sorted(bus.frames):
                truth.write(f"{start - began:12.6f} {'AB'[port]}  {data.hex(' ').upper()}\n")
        with open(os.path.join(args.workdir, "bus.times"), "w") as times:
            for start, t in bus.answer_times:
                times.write(f"{start - began:12.6f} {t * 1000:.3f}\n")
    frames = sorted(bus.frames)
    print(f"{args.transactions} transactions, {len(frames)} frames in {took:.1f} s "
          f"({ports} port{'s' if ports > 1 else ''}, {args.baud} baud); "
          f"simulator timing misses: {bus.timing_misses}; "
          f"bursts read more than 1 ms after their write: {bus.late_reads}")
    # A frame whose parts a read held up beyond the monitor's join window (a timing miss) is
    # two frames to anyone: one more frame each, and the counts of the addresses in the two
    # pieces' first bytes may move by one each; everything else is held exactly.
    misses = bus.timing_misses
    if got["frames"]["count"] != len(frames) + misses:
        problems.append(f"frames: monitor {got['frames']['count']}, simulator {len(frames)}"
                        + (f" and {misses} split" if misses else ""))
    by_address = {a["address"]: a for a in got["addresses"]}
    for address in sorted(set(bus.stats) | set(by_address)):
        truth = bus.counts(address)
        seen = by_address.get(address, {})
        for field in Counts.FIELDS:
            if seen.get(field, 0) != truth.c[field]:
                if abs(seen.get(field, 0) - truth.c[field]) \
                        <= bus.split_addresses.count(address):
                    print(f"  address {address} {field}: monitor {seen.get(field, 0)}, "
                          f"simulator {truth.c[field]} (a frame split by a late read)")
                    continue
                problems.append(f"address {address} {field}: monitor {seen.get(field, 0)}, "
                                f"simulator {truth.c[field]}")
        if truth.times:
            ms = seen.get("responseMs") or {}
            for key, p in (("median", 0.5), ("p99", 0.99)):
                want = nearest_rank(truth.times, p) * 1000
                have = ms.get(key)
                line = f"address {address} {key}: monitor {have} ms, simulator {want:.3f} ms"
                print("  " + line)
                if have is None or abs(have - want) > 1.0:
                    problems.append(line)

    # Wireshark's view of the capture: the same frames, function codes, nothing malformed.
    fields = subprocess.run([args.tshark, "-n", "-r", capture, "-T", "fields", "-e",
                             "modbus.func_code", "-e", "_ws.malformed"],
                            capture_output=True, text=True)
    rows = fields.stdout.splitlines()
    if len(rows) != len(frames) + misses:
        problems.append(f"tshark: {len(rows)} packets, simulator {len(frames)} frames"
                        + (f" and {misses} split" if misses else ""))
    # Wireshark's mbrtu leaves frames to address 0 (broadcasts) to the data dissector. A
    # split frame costs its own codes only (its two pieces for the whole), not those of every
    # frame after it.
    codes = [r.split("\t")[0] for r in rows]
    want_codes = ["" if d[0] == 0 else str(d[1] & 0x7F) for _, _, d in frames]
    mismatched = unmatched(codes, want_codes)
    if mismatched > 2 * misses:
        problems.append(f"tshark: {mismatched} function codes differ from the simulator's")
    malformed = sum(1 for r in rows if "\t" in r and r.split("\t")[1])
    if malformed > 2 * misses:
        problems.append(f"tshark: {malformed} malformed packets")
    print(f"tshark: {len(rows)} packets, {len(rows) - mismatched} function codes as sent "
          f"(broadcasts as data), {malformed} malformed")
    for p in problems:
        print("MISMATCH " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
