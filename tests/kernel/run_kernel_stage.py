#!/usr/bin/env python3
"""Host side of the kernel stage: boots Debian's kernel under QEMU with a 16550 (ttyS1) and an
emulated FTDI adapter (ttyUSB0), answers the guest probe's requests to pull the adapter out
and put it back (QMP device_del / device_add), then judges what happened from three sources:

- the probe's console lines ("PROBE <device> <step> key=value ..."),
- QEMU's trace: every write to a 16550 register, every control request to the FTDI and
  every USB transfer, each with its time,
- the bytes that reached the host end of each device's socket.

The console's own bytes are in the trace too (ttyS0 is a 16550 as well); the probe's lines
among them mark where each step begins and ends, and the probe's frames use bytes of 0x80
and above, which the console's text never does.

Prints one PASS/FAIL line per check with its figures, and exits 1 when any check fails,
2 when the guest never got to run the probe.
"""

import argparse
import json
import os
import re
import select
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

# 16550 registers and modem-control bits.
THR, LCR, MCR = 0, 3, 4
LCR_DLAB = 0x80
MCR_DTR, MCR_RTS = 0x01, 0x02
# FTDI's SET_MODEM_CTRL: the low byte sets, the high byte says which lines it touches.
FTDI_SET_MODEM_CTRL = 0x4001
# How far past its bound a wait measured in the guest may end: without KVM the guest's one
# CPU is a host thread, which a busy host may leave unscheduled for a while.
SLACK_MS = 200.0
# Devices whose far end the probe watches: (name in the probe's lines, kind, an emulated chip
# that paces its line?).
FAR_DEVICES = (("ttyACM0", "cdc_acm on the ACM gadget", False),
               ("ch341", "ch341 on an emulated CH340", True),
               ("cp210x", "cp210x on an emulated CP2102", True),
               ("pl2303", "pl2303 on an emulated PL2303HX", True),
               ("acm", "cdc_acm on an emulated microcontroller adapter", True))


class SocketTap(threading.Thread):
    """The host end of a chardev socket: collects every byte the guest's device sends."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.data = bytearray()
        self.connected = threading.Event()
        self.lock = threading.Lock()

    def run(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(self.path)
                break
            except OSError:
                sock.close()
                time.sleep(0.02)
        else:
            return
        self.connected.set()
        while True:
            try:
                chunk = sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            with self.lock:
                self.data += chunk

    def bytes(self):
        with self.lock:
            return bytes(self.data)


class Qmp:
    """QEMU's machine protocol: commands one at a time, events kept."""

    def __init__(self, path, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock.settimeout(timeout)
        self.file = self.sock.makefile("rwb", buffering=0)
        self.events = []
        self._read()  # greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise ConnectionError("QMP closed")
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.file.write(json.dumps(message).encode() + b"\n")
        while True:
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)
                continue
            return reply


def parse_probe_line(line):
    """'PROBE ttyS1 send5 write=Ok ...' -> ('ttyS1', 'send5', {'write': 'Ok', ...}, words);
    None for a line that is not whole."""
    try:
        parts = shlex.split(line)
    except ValueError:
        return None
    if len(parts) < 3:
        return None
    fields, words = {}, []
    for part in parts[3:]:
        if "=" in part:
            key, value = part.split("=", 1)
            fields[key] = value
        else:
            words.append(part)
    return parts[1], parts[2], fields, words


TRACE_LINE = re.compile(r"^\d+@(\d+)\.(\d+):(\w+) (.*)$")


def read_trace(path):
    """The trace as a list of events (time in ms, kind, value); console lines become markers.

    kinds: 'marker' (the console line's text, at its last byte), 'mcr' (16550 modem-control
    value), 'uart' (a byte of 0x80 or above written to a 16550's transmit register), 'ftdi'
    ((dtr, rts) after a SET_MODEM_CTRL, None for a line it leaves alone), 'usbout' (a
    transfer started on an OUT endpoint other than control).
    """
    events = []
    console = bytearray()
    dlab = False
    with open(path, "r", errors="replace") as trace:
        for raw in trace:
            m = TRACE_LINE.match(raw.strip())
            if not m:
                continue
            t = int(m.group(1)) * 1000.0 + int(m.group(2)) / 1000.0
            name, args = m.group(3), m.group(4)
            if name == "serial_write":
                w = re.search(r"addr 0x([0-9a-f]+) val 0x([0-9a-f]+)", args)
                addr, val = int(w.group(1), 16), int(w.group(2), 16)
                if addr == LCR:
                    dlab = bool(val & LCR_DLAB)
                elif addr == MCR:
                    events.append((t, "mcr", val))
                elif addr == THR and not dlab:
                    if val >= 0x80:
                        events.append((t, "uart", val))
                    elif val == 0x0A:
                        events.append((t, "marker", console.decode("latin-1").strip("\r")))
                        console.clear()
                    else:
                        console.append(val)
            elif name == "usb_serial_handle_control":
                c = re.search(r"control 0x([0-9a-f]+), value 0x([0-9a-f]+)", args)
                request, value = int(c.group(1), 16), int(c.group(2), 16)
                if request == FTDI_SET_MODEM_CTRL:
                    dtr = bool(value & 0x01) if value & 0x100 else None
                    rts = bool(value & 0x02) if value & 0x200 else None
                    events.append((t, "ftdi", (dtr, rts)))
            elif name == "usb_xhci_xfer_start":
                x = re.search(r"epid (\d+)", args)
                epid = int(x.group(1))
                # Device context index: 1 is control, even ones are OUT endpoints.
                if epid > 1 and epid % 2 == 0:
                    events.append((t, "usbout", epid))
    return events


def segments(events, device):
    """Events between each of the device's PROBE lines and the next PROBE line, keyed by the
    first line's 'step word' (e.g. 'send5 begin')."""
    out = {}
    current = None
    for event in events:
        t, kind, value = event
        if kind == "marker":
            current = None
            if value.startswith("PROBE " + device + " "):
                words = value.split()
                key = " ".join(words[2:4])
                current = out.setdefault(key, [])
            continue
        if current is not None:
            current.append(event)
    return out


class LineTrack:
    """DTR/RTS over a segment, from 16550 MCR writes or FTDI SET_MODEM_CTRL requests."""

    def __init__(self, events, uart):
        self.changes = []  # (t, dtr, rts) at each write
        self.data = []  # times of data leaving: bytes (16550) or OUT transfers (FTDI)
        self.values = []
        dtr = rts = None
        for t, kind, value in events:
            if uart and kind == "mcr":
                dtr, rts = bool(value & MCR_DTR), bool(value & MCR_RTS)
                self.changes.append((t, dtr, rts))
            elif not uart and kind == "ftdi":
                dtr = value[0] if value[0] is not None else dtr
                rts = value[1] if value[1] is not None else rts
                self.changes.append((t, dtr, rts))
            elif (uart and kind == "uart") or (not uart and kind == "usbout"):
                self.data.append(t)
                self.values.append(value)

    def final(self):
        return self.changes[-1][1:] if self.changes else None

    def pulse(self):
        """How long both lines stood up before they were lowered, in ms (None: never up)."""
        up = None
        for t, dtr, rts in self.changes:
            if dtr and rts and up is None:
                up = t
            elif up is not None and not dtr and not rts:
                return t - up
        return None

    def rts_edges(self):
        """Times of the first RTS rise and of the last RTS fall after it."""
        rise = fall = None
        prev = False
        for t, _dtr, rts in self.changes:
            if rts and not prev and rise is None:
                rise = t
            if prev and not rts and rise is not None:
                fall = t
            prev = rts if rts is not None else prev
        return rise, fall


class Report:
    def __init__(self):
        self.lines = []
        self.failed = 0

    def check(self, ok, name, figures):
        self.lines.append(("PASS" if ok else "FAIL") + " " + name + ": " + figures)
        if not ok:
            self.failed += 1

    def note(self, text):
        self.lines.append("NOTE " + text)


def fmt(value, unit="ms", digits=1):
    return "?" if value is None else f"{value:.{digits}f} {unit}"


def judge(probe, events, taps, report):
    """All checks, from the probe's lines, the trace and the socket bytes."""

    def line(device, step, word=None):
        for dev, st, fields, words in probe:
            if dev != device or st != step:
                continue
            if (word is None and "begin" not in words) or (word is not None and word in words):
                return fields
        return None

    def missing(name, device, step):
        report.check(False, name, f"the probe printed no '{step}' line for {device}")

    def num(fields, key):
        try:
            return float(fields[key])
        except (KeyError, ValueError):
            return None

    def driver_checks(device, segs, uart):
        # A second opener is refused; the port it tried keeps its lines low.
        busy = line(device, "busy")
        if busy is None or "same" not in busy:
            missing(f"{device} busy", device, "busy")
        else:
            track = LineTrack(segs.get("busy begin", []), uart)
            pulse = track.pulse()
            ok = (busy["same"] == "Busy" and busy.get("other") == "Busy"
                  and busy.get("dtr") == "0" and busy.get("rts") == "0")
            report.check(ok, f"{device} second opener is Busy",
                         f"same process {busy['same']} ({busy.get('same_text', '')}); other "
                         f"process {busy.get('other')} ({busy.get('other_text', '')}); lines of "
                         f"the held port afterwards dtr={busy.get('dtr')} rts={busy.get('rts')}"
                         + (f"; the refused reopen raised DTR+RTS on the held port for "
                            f"{pulse:.2f} ms" if pulse is not None else ""))

        # No kernel RS-485 mode on either emulated device.
        rs = line(device, "rs485")
        if rs is None or "set" not in rs:
            missing(f"{device} rs485", device, "rs485")
        else:
            get_off = rs.get("get") == "ENOTTY" or (rs.get("get") == "0"
                                                     and int(rs.get("get_flags", "1")) & 1 == 0)
            ok = rs["set"] == "ENOTTY" and get_off
            report.check(ok, f"{device} has no kernel RS-485 mode",
                         f"TIOCSRS485 {rs['set']}; TIOCGRS485 {rs.get('get')}"
                         + (f" (flags {rs.get('get_flags')}, RS-485 off)"
                            if rs.get("get") == "0" else ""))

        # The same refusal through the port backend: a clear Unsupported, and the port goes on
        # (a send with RTS steps after it); low latency set or refused, the counters read.
        ld = line(device, "linedriver")
        ld_send = line(device, "linedriver-send")
        if ld is None or "rs485" not in ld or ld_send is None or "write" not in ld_send:
            missing(f"{device} line driver", device, "linedriver")
        else:
            ok = (ld["rs485"] == "Unsupported" and "ENOTTY" in ld.get("rs485_text", "")
                  and ld.get("accepted") == "off"
                  and ld.get("low_latency") in ("Ok", "Unsupported")
                  # ch341 keeps no counters (no get_icount): the port says so.
                  and (ld.get("counters") == "ok"
                       or (device not in ("ttyS1", "ttyUSB0") and ld.get("counters") == "none"))
                  and ld_send["write"] == "Ok" and ld_send.get("written") == "5"
                  and ld_send.get("wait") == "Ok")
            report.check(ok, f"{device} refuses kernel RS-485 mode through the port, which goes on",
                         f"setRs485 {ld['rs485']} ({ld.get('rs485_text', '')}); low latency "
                         f"{ld.get('low_latency')} {ld.get('low_latency_text', '')}; latency timer "
                         f"{ld.get('latency_ms')} ms; counters {ld.get('counters')} "
                         f"({ld.get('counts')}); then a send wrote {ld_send.get('written')} bytes, "
                         f"wait {ld_send.get('wait')}")

        # The driver's own answers on a raw descriptor: tcdrain ends, and what the line
        # status register says meanwhile.
        facts = line(device, "driver")
        if facts is None or "tcdrain" not in facts:
            missing(f"{device} driver", device, "driver")
        else:
            drain_ms = num(facts, "tcdrain_ms")
            ok = facts["tcdrain"] == "0" and drain_ms is not None and drain_ms < 1000 + SLACK_MS
            if uart:
                ok = ok and facts.get("lsr_after_tcdrain") == "empty"
            report.check(ok, f"{device} driver's own wait (raw descriptor)",
                         f"tcdrain after 5 bytes returned in {facts.get('tcdrain_ms')} ms; "
                         f"TIOCSERGETLSR says {facts.get('lsr_after_write')} right after the "
                         f"write and {facts.get('lsr_after_tcdrain')} after tcdrain")

    def far_checks(device, kind, chip):
        """A device whose far end the probe watches: the ACM gadget's tty, or an emulated chip
        that paces its line and records when RTS changed and when each stop bit ended."""
        opened = line(device, "open")
        if opened is None or "status" not in opened:
            missing(f"{device} open", device, "open")
            return
        if opened.get("turnaround"):
            report.note(f"{device} turnaround as the port chose it: {opened['turnaround']}")
        ok = opened["status"] == "Ok" and opened.get("dtr") == "0" and opened.get("rts") == "0"
        figures = (f"open {opened['status']} in {opened.get('ms')} ms; kernel says "
                   f"dtr={opened.get('dtr')} rts={opened.get('rts')}")
        if chip:
            ok = ok and opened.get("chip_final") == "00"
            figures += (f"; the chip saw {opened.get('chip_changes')} line requests, ending "
                        f"dtr,rts={opened.get('chip_final')}; the open raised DTR+RTS for "
                        f"{opened.get('chip_pulse_ms')} ms before they were lowered")
        else:
            figures += ("; the gadget's side has no view of the host's line requests "
                        "(u_serial keeps no modem lines), so the kernel's word stands alone")
        report.check(ok, f"{device} ({kind}) lines after open", figures)

        lags, holds = [], []
        for step, size in (("send5", 5), ("send64", 64), ("send5-115200", 5),
                           ("send64-115200", 64)):
            sends = [line(device, step)] + [line(device, f"{step}.{n}") for n in range(2, 6)]
            sends = [sent for sent in sends if sent is not None and "wait" in sent]
            if not sends:
                missing(f"{device} {step}", device, step)
                continue
            waits_ok, bytes_ok, order_ok = True, True, True
            step_lags, step_holds, waits, transfers, naps_late = [], [], [], [], []
            for sent in sends:
                wait_ms, line_ms = num(sent, "wait_ms"), num(sent, "line_ms")
                bound = num(sent, "bound_ms")
                waits_ok = waits_ok and (sent["wait"] == "Ok" and wait_ms is not None
                                         and line_ms <= wait_ms <= bound + SLACK_MS)
                waits.append(wait_ms if wait_ms is not None else float("nan"))
                bytes_ok = bytes_ok and sent.get(("chip" if chip else "far") + "_match") == "1"
                if not chip:
                    continue
                rise, first = num(sent, "chip_rise_ms"), num(sent, "chip_first_start_ms")
                last, fall = num(sent, "chip_last_stop_ms"), num(sent, "chip_fall_ms")
                lag, hold = num(sent, "wait_lag_ms"), num(sent, "hold_ms")
                if None in (rise, first, last, fall, lag, hold):
                    order_ok = False
                    continue
                # Never before the last stop bit, and up before the first start bit.
                order_ok = order_ok and rise < first and last < fall and lag >= 0
                step_lags.append(lag)
                step_holds.append(hold)
                transfers.append(num(sent, "transfer_ms") or 0.0)
                late = num(sent, "nap_late_ms")
                naps_late.append(late if late is not None else float("inf"))
            line_ms = sends[0].get("line_ms")
            wait_text = (f"waits {min(waits):.1f}-{max(waits):.1f} ms for a {line_ms} ms line, "
                         f"all {'Ok and ' if waits_ok else 'NOT '}within their bound")
            if not chip:
                report.check(waits_ok and bytes_ok, f"{device} {step} bytes whole at the gadget, "
                             "wait within its bound",
                             f"{len(sends)} sends of {size} bytes, "
                             f"{'all' if bytes_ok else 'NOT all'} whole at ttyGS0; " + wait_text)
                continue
            hold_min, hold_max = num(sends[0], "hold_min_ms"), num(sends[0], "hold_max_ms")
            lags += step_lags
            holds += step_holds
            figures = f"{len(sends)} sends of {size} bytes, {'all' if bytes_ok else 'NOT all'} " \
                      "paced whole by the chip; "
            if step_lags:
                figures += (f"the wait ended {min(step_lags):.2f}-{max(step_lags):.2f} ms after "
                            f"the last stop bit, RTS fell at the chip {min(step_holds):.2f}-"
                            f"{max(step_holds):.2f} ms after it (dummy_hcd's control transfers "
                            f"{min(transfers):.2f}-{max(transfers):.2f} ms); ")
            report.check(waits_ok and bytes_ok and order_ok,
                         f"{device} {step} RTS up before the chip's first start bit, down after "
                         "its last stop bit, every time", figures + wait_text)
            if not step_lags or hold_max is None:
                continue
            # The guest's timers and its turn on the CPU only add to the lag, so the least of
            # five is the port's own plus at least the least lateness the probe saw in the same
            # sends. Under emulation that is no measure to the millisecond, so it is reported,
            # within or over the stated hold, and not judged.
            least, late = min(step_lags), min(naps_late)
            figures = (f"least of {len(step_lags)}: {least:.2f} ms after the last stop bit, "
                       f"stated {hold_min:.2f}-{hold_max:.2f} ms with one control transfer; the "
                       f"guest woke {late:.2f}-{max(naps_late):.2f} ms late from naps of the line "
                       "time in the same sends; not judged to the millisecond under emulation (a "
                       "guest without KVM on a shared host)")
            if least <= hold_max + late:
                report.note(f"{device} {step} the wait's end within the stated hold: " + figures)
            else:
                report.note(f"{device} {step} the wait's end OVER the stated hold by "
                            f"{least - hold_max - late:.2f} ms beyond the guest's least lateness: "
                            + figures)
        if not chip:
            report.note(f"{device} RTS against the line: not shown. The ACM gadget takes the "
                        "bytes as fast as the bus brings them (u_serial paces nothing) and has "
                        "no view of SET_CONTROL_LINE_STATE, so neither RTS's fall nor the hold "
                        "can be measured here; the emulated adapter ('acm') shows them for "
                        "cdc_acm")
        elif lags:
            report.note(f"{device} measured: the wait ended {min(lags):.2f}-{max(lags):.2f} ms "
                        f"and RTS fell at the chip {min(holds):.2f}-{max(holds):.2f} ms after the "
                        "last stop bit")

        if chip:
            queue = line(device, "queue")
            if queue is None or "fell_after_packet_ms" not in queue:
                missing(f"{device} queue count", device, "queue")
            else:
                report.note(f"{device} the kernel's queue count (TIOCOUTQ) first fell "
                            f"{queue['fell_after_packet_ms'].replace(',', ', ')} ms after the "
                            "chip took a 64-byte frame's first packet (three frames): dummy_hcd "
                            "hands URBs back a timer pass late, and a wait that dates the "
                            "bytes' arrival by that count holds RTS as much longer")

        closed = line(device, "close", "done")
        if closed is None:
            missing(f"{device} close", device, "close")
        elif chip:
            ok = closed.get("chip_final") == "00" and closed.get("chip_changes", "0") != "0"
            report.check(ok, f"{device} lines drop at close",
                         f"before close {closed.get('before')}; the chip saw "
                         f"{closed.get('chip_changes')} line requests, ending "
                         f"dtr,rts={closed.get('chip_final')}")
        else:
            report.note(f"{device} lines at close: not shown at the gadget (before close the "
                        f"kernel said {closed.get('before')})")

    def unplug_checks(device):
        """Pulling the device out, idle and during a send: each path reports the loss; back
        after a replug."""
        lost = line(device, "sending-lost")
        if lost is None:
            missing(f"{device} unplug during a send", device, "sending-lost")
        else:
            wait_ms, line_ms = num(lost, "wait_ms"), num(lost, "line_ms")
            # Within the frame's line time: the loss ended the wait, not the frame's end.
            ok = (lost.get("wait") == "DeviceLost" and wait_ms is not None and line_ms is not None
                  and wait_ms < line_ms)
            report.check(ok, f"{device} unplug during the transmitter-empty wait",
                         f"wait {lost.get('wait')} after {lost.get('wait_ms')} ms into a frame of "
                         f"{lost.get('line_ms')} ms line time (time-out 10000 ms)")
        for scene in ("idle", "sending"):
            after = line(device, scene + "-after")
            if after is None:
                missing(f"{device} after unplug ({scene})", device, scene + "-after")
            else:
                read_ms = num(after, "read_ms")
                read_ok = after.get("read") == "DeviceLost" and read_ms is not None and read_ms < 10000
                write_ok = after.get("write") == "DeviceLost" and after.get("written") == "0"
                others_ok = after.get("wait") == "DeviceLost" and after.get("waiting") == "DeviceLost"
                report.check(read_ok and write_ok and others_ok,
                             f"{device} read and write paths after the unplug ({scene})",
                             f"read {after.get('read')} in {after.get('read_ms')} ms "
                             f"(time-out {'10000' if scene == 'idle' else '500'} ms); write "
                             f"{after.get('write')} ({after.get('written')} written, "
                             f"{after.get('write_ms')} ms); wait {after.get('wait')}; waiting "
                             f"{after.get('waiting')}; setRts {after.get('rts')}")
            back = line(device, scene + "-back")
            sent = line(device, scene + "-send")
            if back is None:
                missing(f"{device} replug ({scene})", device, scene + "-back")
            else:
                ok = (back.get("status") == "Ok" and back.get("dtr") == "0" and back.get("rts") == "0"
                      and sent is not None and sent.get("write") == "Ok")
                report.check(ok, f"{device} opens again after it is back ({scene})",
                             f"node back after {back.get('node_ms')} ms, open {back.get('status')} "
                             f"at attempt {back.get('attempts')}, dtr={back.get('dtr')} "
                             f"rts={back.get('rts')}, a frame written: "
                             f"{sent.get('write') if sent else 'no'}")


    for device, uart in (("ttyS1", True), ("ttyUSB0", False)):
        segs = segments(events, device)
        kind = "16550" if uart else "FTDI"

        # Line states after open, with the pulse the kernel's open puts on both lines.
        opened = line(device, "open")
        if opened is None or "status" not in opened:
            missing(f"{device} open", device, "open")
            continue
        track = LineTrack(segs.get("open begin", []), uart)
        pulse = track.pulse()
        ok = (opened["status"] == "Ok" and opened.get("dtr") == "0" and opened.get("rts") == "0"
              and track.final() == (False, False))
        if opened.get("turnaround"):
            report.note(f"{device} turnaround as the port chose it: {opened['turnaround']}")
        report.check(ok, f"{device} ({kind}) lines after open",
                     f"open {opened['status']} in {opened.get('ms')} ms; kernel says "
                     f"dtr={opened.get('dtr')} rts={opened.get('rts')}; the trace ends "
                     f"{'low' if track.final() == (False, False) else track.final()}; the open "
                     f"raised DTR+RTS for {fmt(pulse, digits=2)} before they were lowered")

        # RTS around each frame, from the trace, and the transmitter-empty wait.
        for step, size in (("send5", 5), ("send64", 64)):
            sent = line(device, step)
            if sent is None or "wait" not in sent:
                missing(f"{device} {step}", device, step)
                continue
            track = LineTrack(segs.get(step + " begin", []), uart)
            rise, fall = track.rts_edges()
            data = track.data
            line_ms = num(sent, "line_ms")
            if uart:
                bytes_ok = bytes(track.values) == bytes.fromhex(sent.get("bytes", ""))
                what = f"{len(data)} of {size} bytes in the transmit register"
            else:
                bytes_ok = len(data) >= 1
                what = f"{len(data)} bulk-out transfer(s)"
            order_ok = (bytes_ok and rise is not None and fall is not None and data
                        and rise < data[0] and data[-1] < fall)
            figures = what
            if order_ok:
                held = fall - rise
                figures += (f"; RTS up {data[0] - rise:.2f} ms before the first, down "
                            f"{fall - data[-1]:.2f} ms after the last; RTS held "
                            f"{held:.2f} ms, line time {line_ms:.2f} ms")
                # The wait never ends before the line time, counted from before the write.
                order_ok = held + 1.0 >= line_ms
            else:
                figures += f"; RTS rise {rise}, fall {fall}"
            report.check(order_ok, f"{device} {step} RTS up before the first byte reached "
                         f"QEMU's {kind}, down after the last (trace)", figures)
            # QEMU's devices pass each byte on as it is written, so there is no last stop bit to
            # hold RTS against: that half of the check is the emulated chips'.
            opened_turnaround = (line(device, "open") or {}).get("turnaround", "")
            stated = re.search(r"RTS falls ([0-9.]+-[0-9.]+) ms", opened_turnaround)
            report.note(f"{device} {step} RTS against the last stop bit: not shown. QEMU's {kind} "
                        "does not pace its bytes at the baud rate, so no line time ends on it; "
                        + (f"RTS was held {fall - rise:.2f} ms for a {line_ms:.2f} ms line, "
                           if order_ok else "")
                        + "the stated hold ("
                        + (stated.group(1) + " ms" if stated else "?")
                        + " after the last stop bit) is measured on the emulated chips only")

            wait, wait_ms, bound = sent["wait"], num(sent, "wait_ms"), num(sent, "bound_ms")
            in_bound = wait_ms is not None and line_ms <= wait_ms <= bound + SLACK_MS
            if uart:
                ok = wait == "Ok" and in_bound
                figures = f"{wait} after {wait_ms} ms (line time {line_ms} ms, bound {bound:.0f} ms)"
            else:
                ok = wait in ("Ok", "TimedOut") and in_bound
                figures = f"{wait} after {wait_ms} ms (line time {line_ms} ms, bound {bound:.0f} ms)"
                if wait == "TimedOut":
                    figures += ("; the driver never reported the transmitter empty (QEMU's "
                                "FTDI sends no status packet, so ftdi_sio's TIOCSERGETLSR "
                                "stays 'not empty'), so the wait ran to its bound")
            report.check(ok, f"{device} {step} transmitter-empty wait within its bound", figures)

        # The lines fall at close, also after a send left them up.
        closed = line(device, "close", "done")
        if closed is None:
            missing(f"{device} close", device, "close")
        else:
            track = LineTrack(segs.get("close begin", []), uart)
            raised = any(d and r for _t, d, r in track.changes)
            ok = raised and track.final() == (False, False)
            report.check(ok, f"{device} lines drop at close",
                         f"before close {closed.get('before')}; the trace shows them "
                         f"{'raised, then ' if raised else 'never raised, then '}"
                         f"{'low' if track.final() == (False, False) else track.final()}")

        driver_checks(device, segs, uart)


    # porvik-linktest with the port's line driver settings, ended by SIGTERM: the close puts
    # the driver's low latency back. SIGKILL, which no program can catch, shows what is left
    # without that. Neither QEMU device has the kernel's RS-485 mode, so its return cannot be
    # shown here: said so, not passed.
    term, killed = line("ttyS1", "signal-term"), line("ttyS1", "signal-kill")
    if term is None or "after_low_latency" not in term:
        missing("ttyS1 SIGTERM to porvik-linktest", "ttyS1", "signal-term")
    else:
        ok = (term.get("before_low_latency") == "0" and term.get("during_low_latency") == "1"
              and term.get("after_low_latency") == "0" and term.get("exit") == "130"
              and term.get("report") == "interrupted")
        report.check(ok, "ttyS1 SIGTERM ends porvik-linktest with the driver's low latency put "
                     "back",
                     f"low latency before {term.get('before_low_latency')}, while it held the "
                     f"port {term.get('during_low_latency')} (seen after {term.get('on_ms')} ms), "
                     f"after SIGTERM {term.get('after_low_latency')}; exit status "
                     f"{term.get('exit')}, report {term.get('report')}; it said: "
                     f"{term.get('said')}")
    if killed is None or "after_low_latency" not in killed:
        missing("ttyS1 SIGKILL to porvik-linktest", "ttyS1", "signal-kill")
    else:
        ok = (killed.get("during_low_latency") == "1" and killed.get("after_low_latency") == "1"
              and killed.get("signal") == "9")
        report.check(ok, "ttyS1 SIGKILL leaves low latency on (what SIGTERM's handling prevents; "
                     "the probe puts it back)",
                     f"low latency while held {killed.get('during_low_latency')}, after SIGKILL "
                     f"{killed.get('after_low_latency')}")
    if term is not None and "during_rs485" in term:
        report.note("ttyS1 kernel RS-485 mode: not shown on a real kernel. QEMU's 8250 (and "
                    "ftdi_sio) refuse TIOCSRS485 with ENOTTY, so porvik-linktest could not turn "
                    f"it on (TIOCGRS485 while it held the port: {term.get('during_rs485')}, "
                    f"after: {term.get('after_rs485')}); that the close puts it back after "
                    "SIGTERM is shown on the simulated UART (test_app QuitBySignal) only")

    unplug_checks("ttyUSB0")
    for device, kind, chip in FAR_DEVICES:
        far_checks(device, kind, chip)
        driver_checks(device, {}, False)
        unplug_checks(device)

    # What reached the host: every frame, in order, nothing from the writes after the loss.
    frames = {}
    for dev, st, fields, words in probe:
        if "bytes" in fields and (fields.get("write") == "Ok" or st in ("driver", "unplug")):
            frames.setdefault(dev, []).append((st, bytes.fromhex(fields["bytes"])))
    for device, tap in (("ttyS1", taps[0]), ("ttyUSB0", taps[1])):
        got = tap.bytes()
        expected = frames.get(device, [])
        # The frame out when the adapter went may have reached the host whole or not at all.
        pos, ok, optional = 0, True, []
        for step, data in expected:
            if step == "unplug":
                if got[pos:pos + len(data)] == data:
                    pos += len(data)
                else:
                    optional.append("the frame out at the unplug did not arrive")
                continue
            if got[pos:pos + len(data)] != data:
                ok = False
                break
            pos += len(data)
        ok = ok and pos == len(got)
        report.check(ok, f"{device} bytes at the host end",
                     f"{len(got)} bytes received, {sum(len(d) for _s, d in expected)} sent in "
                     f"{len(expected)} frames" + ("; " + "; ".join(optional) if optional else "")
                     + ("" if ok else f"; first difference near byte {pos}"))


def boot(args, workdir, report_console):
    """One QEMU run; returns (probe lines, trace events, taps, console text, seconds)."""
    sock = {n: os.path.join(workdir, n + ".sock") for n in ("c1", "c2", "qmp")}
    trace = os.path.join(workdir, "trace.log")
    for path in list(sock.values()) + [trace]:
        if os.path.exists(path):
            os.unlink(path)
    command = [
        "qemu-system-x86_64", "-nographic", "-no-reboot", "-m", "256M", "-smp", "1",
        "-nic", "none", "-serial", "mon:stdio",
        "-kernel", args.kernel, "-initrd", args.initrd,
        "-append", "console=ttyS0 panic=-1 quiet",
        "-chardev", f"socket,id=c1,path={sock['c1']},server=on,wait=off",
        "-device", "isa-serial,chardev=c1,index=1",
        "-device", "qemu-xhci,id=xhci",
        "-chardev", f"socket,id=c2,path={sock['c2']},server=on,wait=off",
        "-device", "usb-serial,bus=xhci.0,chardev=c2,id=ftdi",
        "-qmp", f"unix:{sock['qmp']},server=on,wait=off",
        "-trace", "serial_write", "-trace", "usb_serial_handle_control",
        "-trace", "usb_xhci_xfer_start", "-D", trace, "-msg", "timestamp=on",
    ]
    start = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    taps = [SocketTap(sock["c1"]), SocketTap(sock["c2"])]
    for tap in taps:
        tap.start()
    probe, console, qmp = [], [], None
    try:
        qmp = Qmp(sock["qmp"])
        pending = b""
        deadline = start + args.timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                console.append(f"HOST QEMU still running after {args.timeout} s: stopped")
                break
            ready, _, _ = select.select([qemu.stdout], [], [], min(left, 1.0))
            if not ready:
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                text = raw.decode("latin-1").strip("\r").strip()
                # The console's escape sequences from SeaBIOS and the kernel's clearing.
                text = re.sub(r"\x1b(\[[0-9;?]*)?[a-zA-Z]", "", text)
                console.append(text)
                if report_console:
                    print("  | " + text, flush=True)
                if not text.startswith("PROBE "):
                    continue
                parsed = parse_probe_line(text)
                if parsed is None:
                    console.append("HOST a probe line that is not whole: " + text)
                    continue
                probe.append(parsed)
                dev, step, fields, words = parsed
                # The gadgets the probe pulls itself.
                if dev != "ttyUSB0":
                    continue
                if step == "unplug" and "now" in words:
                    reply = qmp.command("device_del", id="ftdi")
                    if "error" in reply:
                        console.append(f"HOST device_del failed: {reply['error']}")
                elif step.endswith("-replug") and "now" in words:
                    # The adapter's chardev is free once QEMU has finished deleting it.
                    for _ in range(50):
                        reply = qmp.command("device_add", driver="usb-serial", bus="xhci.0",
                                            chardev="c2", id="ftdi")
                        if "error" not in reply:
                            break
                        time.sleep(0.1)
                    else:
                        console.append(f"HOST device_add failed: {reply['error']}")
    except (OSError, ValueError, ConnectionError) as error:
        console.append(f"HOST QEMU's monitor failed: {error!r}")
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
        if qmp:
            qmp.sock.close()
    seconds = time.monotonic() - start
    time.sleep(0.1)  # the taps take the last bytes
    events = read_trace(trace) if os.path.exists(trace) else []
    if args.keep:
        shutil.copy(trace, os.path.join(args.keep, "trace.log"))
        with open(os.path.join(args.keep, "console.log"), "w") as f:
            f.write("\n".join(console) + "\n")
    return probe, events, taps, console, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--timeout", type=float, default=120, help="seconds for one QEMU run")
    parser.add_argument("--boots", type=int, default=2,
                        help="tries when the guest does not get as far as the probe")
    parser.add_argument("--keep", help="folder to keep the trace and the console in")
    parser.add_argument("--verbose", action="store_true", help="echo the guest console")
    args = parser.parse_args()

    # Socket paths must stay short (108 bytes), so the sockets live in a folder of their own.
    workdir = tempfile.mkdtemp(prefix="porvik-kernel-")
    try:
        for attempt in range(1, args.boots + 1):
            probe, events, taps, console, seconds = boot(args, workdir, args.verbose)
            ready = next((c[c.find("INIT ready"):] for c in console if "INIT ready" in c), None)
            if ready and any(p[1] == "start" for p in probe):
                break
            print(f"kernel stage: the guest did not get to the probe (try {attempt} of "
                  f"{args.boots}, {seconds:.1f} s); its console ended with:", flush=True)
            for text in console[-15:]:
                print("  | " + text)
        else:
            return 2
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    report = Report()
    finished = any(p[0] == "all" and p[1] == "end" for p in probe)
    exit_line = next((c for c in console if c.startswith("INIT probe exit=")), "no exit line")
    report.check(finished and exit_line == "INIT probe exit=0", "probe ran to its end",
                 f"{len(probe)} lines, {exit_line}")
    judge(probe, events, taps, report)

    print(f"Kernel stage: {ready[len('INIT ready '):]}, QEMU {qemu_version()} without KVM; "
          f"boot and run took {seconds:.1f} s (try {attempt})")
    for text in report.lines:
        print("  " + text)
    for text in console:
        if text.startswith("HOST "):
            print("  " + text)
    passed = sum(1 for text in report.lines if text.startswith("PASS "))
    notes = sum(1 for text in report.lines if text.startswith("NOTE "))
    print(f"Kernel stage: {passed} passed, {report.failed} failed, {notes} notes")
    return 1 if report.failed else 0


def qemu_version():
    try:
        out = subprocess.run(["qemu-system-x86_64", "--version"], capture_output=True,
                             text=True, timeout=10).stdout
        return out.split()[3]
    except (OSError, IndexError, subprocess.SubprocessError):
        return "?"


if __name__ == "__main__":
    sys.exit(main())
