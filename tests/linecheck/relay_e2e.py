#!/usr/bin/env python3
"""End to end: porvik-linktest's two-port check on two pseudo-terminals joined by a relay that
flips bits, drops bytes and inserts bytes at set rates, seeded, and keeps the ground truth per
direction and per line rate (the rate the sending side's termios holds when the relay reads the
bytes). The counts in porvik-linktest's JSON report must equal the ground truth exactly; the
sweep must keep within its time budget.

usage: relay_e2e.py PORVIK_LINKTEST [--threads-only]

--threads-only runs the same sweep and checks only that it ends as a run ends, for a build many
times slower than the line (ThreadSanitizer, which ends the program on a race): there the
point is the two link threads, and the counts and the clock would judge the slowness instead."""
import array
import fcntl
import json
import os
import queue
import random
import select
import subprocess
import sys
import tempfile
import threading
import tty

try:
    import jsonschema
except ImportError:
    jsonschema = None

TCGETS2 = 0x802C542A  # struct termios2 is 44 bytes; c_ospeed at offset 40
RATES = [9600, 19200, 38400, 115200, 460800, 921600]
SECONDS_PER_RATE = 0.5
FLIP, DROP, INSERT = 1e-3, 5e-4, 5e-4  # per byte
SPACING = 64  # bytes between two faults, so that each is told apart


def line_rate(fd):
    buf = array.array("B", bytes(44))
    fcntl.ioctl(fd, TCGETS2, buf, True)
    return int.from_bytes(buf[40:44].tobytes(), sys.byteorder)


class Direction:
    def __init__(self, seed):
        self.random = random.Random(seed)
        self.since = SPACING
        self.truth = {}  # rate -> [bit errors, lost, inserted]

    def relay(self, data, rate):
        counts = self.truth.setdefault(rate, [0, 0, 0])
        out = bytearray()
        for byte in data:
            self.since += 1
            # 0x55 bytes are left alone: the 0x55 block's checker cannot tell a byte inserted
            # before one from a changed byte (in a fixed pattern no slip can be placed).
            quiet = self.since < SPACING or byte == 0x55
            draw = self.random.random()
            if not quiet and draw < FLIP:
                out.append(byte ^ (1 << self.random.randrange(8)))
                counts[0] += 1
                self.since = 0
            elif not quiet and draw < FLIP + DROP:
                counts[1] += 1
                self.since = 0
            elif not quiet and draw < FLIP + DROP + INSERT:
                out.append(self.random.randrange(256))
                out.append(byte)
                counts[2] += 1
                self.since = 0
            else:
                out.append(byte)
        return bytes(out)


def read_side(fd, chunks, stop):
    # Reads as soon as bytes come: a sender's purge (each Send of the link purges) flushes what
    # the pty still holds for this side, which a real line has long carried away.
    while not stop.is_set():
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            stop.wait(0.001)  # the slave is closed between two rates
            continue
        chunks.put((data, line_rate(fd)))


def pump(masters, directions, stop):
    chunks = [queue.Queue(), queue.Queue()]
    readers = [threading.Thread(target=read_side, args=(masters[i], chunks[i], stop), daemon=True)
               for i in range(2)]
    for reader in readers:
        reader.start()
    while not stop.is_set():
        for i in range(2):
            try:
                data, rate = chunks[i].get(timeout=0.005)
            except queue.Empty:
                continue
            out = memoryview(directions[i].relay(data, rate))
            while out:  # a pty takes what fits; the rest waits, as a line would
                out = out[os.write(masters[1 - i], out):]


def exit_statuses(exe):
    """The two-port mode's usage and device failures exit as the link test's do."""
    failures = 0
    for args, want in ((["--tx", "/dev/null"], 2),
                       (["--tx", "a", "--rx", "b", "--rates", "9600,9600"], 2),
                       (["--tx", "a", "--rx", "b", "--max-ber", "2"], 2),
                       (["--tx=a", "--rx=b", "--pattern=prbs9"], 2),
                       (["--tx", "/nonexistent/a", "--rx", "/nonexistent/b"], 3)):
        child = subprocess.run([exe] + args, capture_output=True, text=True, timeout=30)
        ok = child.returncode == want and child.stderr.strip() != ""
        failures += not ok
        print(f"{' '.join(args)}: exit {child.returncode}, want {want}: {'ok' if ok else 'WRONG'}")
    return failures


def main():
    exe = sys.argv[1]
    failures = exit_statuses(exe)
    sys.setswitchinterval(0.0002)  # the readers must get the interpreter back at once
    pairs = [os.openpty() for _ in range(2)]
    masters = [m for m, _ in pairs]
    names = [os.ttyname(s) for _, s in pairs]
    for m in masters:
        tty.setraw(m)
    directions = [Direction(11), Direction(12)]
    stop = threading.Event()
    thread = threading.Thread(target=pump, args=(masters, directions, stop), daemon=True)
    thread.start()
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "sweep.json")
        args = [exe, "--tx", names[0], "--rx", names[1], "--rates", ",".join(map(str, RATES)),
                # No --lockstep: the check's sends do not purge, so none drops what the relay
                # has not read yet (a pty's transmitter-empty wait ends at once).
                "--seconds", str(SECONDS_PER_RATE), "--both-ways", "--json", report]
        child = subprocess.run(args, capture_output=True, text=True, timeout=120)
        stop.set()
        thread.join()
        print(child.stdout)
        print(child.stderr, file=sys.stderr)
        if child.returncode not in (0, 1):
            print(f"porvik-linktest ended with {child.returncode}")
            return 1
        if "--threads-only" in sys.argv:
            return 1 if failures else 0
        with open(report) as f:
            sweep = json.load(f)
    if jsonschema:
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "docs",
                               "linecheck-report.schema.json")) as f:
            jsonschema.validate(sweep, json.load(f))
        print("the JSON report meets docs/linecheck-report.schema.json")
    else:
        print("python3-jsonschema missing: the report's schema is not checked")
    for d, direction in enumerate(sweep["directions"]):
        truth = directions[d].truth
        for r in direction["rates"]:
            got = [r["prbs"]["bitErrors"] + r["alternating"]["bitErrors"],
                   r["prbs"]["bytesLost"] + r["alternating"]["bytesLost"],
                   r["prbs"]["bytesInserted"] + r["alternating"]["bytesInserted"]]
            want = truth.get(r["rate"], [0, 0, 0])
            mark = "ok" if got == want else "MISMATCH"
            failures += got != want
            print(f"{direction['from']} -> {direction['to']} at {r['rate']}: "
                  f"bit errors/lost/inserted {got}, relay {want}: {mark}")
    # Each rate and direction has its time budget, opening the ports included: the sweep takes
    # their sum, within a tenth (as the program timed it; its start and end are not the sweep).
    budget = len(RATES) * 2 * SECONDS_PER_RATE
    took = sweep["sweepSeconds"]
    print(f"sweep took {took:.2f} s for a budget of {budget:.2f} s")
    if abs(took - budget) > 0.1 * budget:
        print("the sweep missed its time budget by more than 10 %")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
