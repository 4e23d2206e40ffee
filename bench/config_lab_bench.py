#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Lab benchmark of the configuration commands: a read-all of 500 parameters and a single get,
each beside the LCMP device emulator's own answer time for the same exchanges (the sum, over the
LCMP exchanges the operation needs, of the time from the kernel's arrival time of the request's
last frame at the emulator to the emulator's handing of the answer's last frame to the kernel).

A command is timed from just before its datagram goes to the kernel to the kernel's arrival time
of its reply's last datagram, so neither side's Python handling is counted. The time around the
emulator's answers is split into what comes before the first LCMP request, the gaps between an
answer and the next request, and what comes after the last answer.

Beside toravhost, the same read-alls are made by config_floor_client: one thread, one blocking
packet socket and the library's own codec, no command server, session or receive thread. Its
ratio is what the exchanges themselves cost on this machine; toravhost's excess over it is what
its design costs.

toravhost, the floor client and the emulator run pinned to one CPU (a raw round trip between the
two CPUs of a VM costs far more than the work measured), in a throwaway lab; needs root.

    /usr/bin/python3 bench/config_lab_bench.py [--build-dir DIR] [--runs N]

TORAV_BENCH_WRAP and TORAV_FLOOR_WRAP put a command in front of toravhost and of the floor client
(a profiler, say). Goal: a read-all within 1.2 x the emulator's sum.
"""

import argparse
import heapq
import io
import select
import socket
import struct
import os
import signal
import statistics
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "lab"))

PASSWORD = "bench-secret"
CPU = "0"
PARAMETERS = 500
PORT = 55567
SO_TIMESTAMPNS = 35
SOL_PACKET = 263
PACKET_IGNORE_OUTGOING = 23


def receive_timestamped(sock, deadline, size=65536):
    """(data, address, the kernel's arrival time on the wall clock) of the next datagram or frame
    on `sock` (SO_TIMESTAMPNS set), or (None, None, None) at the monotonic `deadline`."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([sock], [], [], left)[0]:
        return None, None, None
    data, ancdata, _flags, address = sock.recvmsg(size, 1024)
    arrived = time.time()
    for level, kind, payload in ancdata:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(payload) >= 16:
            seconds, nanoseconds = struct.unpack_from("=qq", payload)
            arrived = seconds + nanoseconds / 1e9
    return data, address, arrived


# --- the device side: runs inside the devices namespace as "config_lab_bench.py device IF" ----

def run_device(ifname):
    from toravlab.emulators.config_store import ConfigStore
    from toravlab.emulators.lcmp_device import LcmpDevice

    class TimedDevice(LcmpDevice):
        """Times each answered request from the kernel's arrival time of its last frame to its
        answer's last frame leaving, with nothing else in between (no report lines)."""

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.answered = []
            self.dump_requested = False
            self.sock.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            # A device does not hear its own answers. The lab socket does (it listens to every
            # ethertype), and skipping each of them costs the emulator a wake-up right after its
            # answer, which the clock would count against toravhost: the kernel keeps them away.
            self.sock.sock.setsockopt(SOL_PACKET, PACKET_IGNORE_OUTGOING, 1)

        def report(self, kind, record):
            pass

        def receive(self, timeout):
            """(frame, kernel arrival time) or (None, None); the bench link is untagged."""
            deadline = time.monotonic() + timeout
            while True:
                data, address, arrived = receive_timestamped(self.sock.sock, deadline)
                if data is None:
                    return None, None
                if address[2] != socket.PACKET_OUTGOING:
                    return data, arrived

        def serve(self, stop=None):
            while True:
                if self.dump_requested:  # between exchanges, never inside one
                    self.dump_requested = False
                    gaps = [b[0] - a[1] for a, b in zip(self.answered, self.answered[1:])]
                    gap = sum(gaps)
                    total = sum(sent - arrived for arrived, sent in self.answered)
                    first, last = (self.answered[0][0], self.answered[-1][1]) if self.answered else (0, 0)
                    each = ",".join(f"{sent - arrived:.6f}" for arrived, sent in self.answered) or "-"
                    print(f"answers {len(self.answered)} {total:.6f} {gap:.6f} {first:.6f} {last:.6f} "
                          f"{each}", flush=True)
                    self.answered.clear()
                frame, arrived = self.receive(0.05)
                if frame is None:
                    continue
                before = self.requests_seen
                self.handle_frame(frame)
                if self.requests_seen == before:
                    continue
                # No delay fault here: every answer frame is due now. The time is taken before the
                # last frame goes: on one CPU its delivery may switch to toravhost at once, whose
                # next request would then overlap this answer's interval.
                sent = time.time()
                while self.pending:
                    sent = time.time()
                    self.sock.send(heapq.heappop(self.pending)[2])
                self.answered.append((arrived, sent))

    device = TimedDevice(ifname, ConfigStore(generate=PARAMETERS), password=PASSWORD,
                         out=io.StringIO())

    def dump(_signum, _frame):
        device.dump_requested = True

    signal.signal(signal.SIGUSR1, dump)
    print(f"ready {device.mac.hex(':')}", flush=True)
    try:
        device.serve()
    except KeyboardInterrupt:
        pass
    return 0


# --- the host side --------------------------------------------------------------------------

def emulator_sum(device, count_before):
    """(exchanges, seconds, gaps, first, last, each) the emulator reports for what it answered since
    the last call: the sum of the gaps from an answer's last frame to the arrival of the next
    request, the arrival of the first request, the sending of the last answer's last frame, and the
    answer time of each exchange."""
    device.signal(signal.SIGUSR1)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        lines = [l for l in device.stdout().splitlines() if l.startswith("answers ")]
        if len(lines) > count_before:
            _, exchanges, seconds, gap, first, last, each = lines[count_before].split()
            each = [float(x) for x in each.split(",")] if each != "-" else []
            return int(exchanges), float(seconds), float(gap), float(first), float(last), each
        time.sleep(0.01)
    raise TimeoutError("the emulator did not report its answer times")


def cpu_seconds(pid):
    """User and system CPU time a process has used, its ended threads included."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed_request(client, command, body, timeout=30):
    """(reply, seconds, sent, replied): the command's time from just before it is handed to the
    kernel to the kernel's arrival time of the reply's last datagram, so the benchmark's own
    handling of the reply is not counted (the emulator is timed the same way); `sent` and
    `replied` are on the wall clock, as the emulator's times."""
    from toravlab.client import MAX_DATAGRAM, Reassembly, build_request
    sock = client.sock
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    client.drain()
    seq = client.next_seq()
    request = build_request(seq, command, body)
    assembly = Reassembly(seq)
    deadline = time.monotonic() + timeout
    sent = time.time()
    sock.sendto(request, client.server)
    while True:
        data, source, arrived = receive_timestamped(sock, deadline, MAX_DATAGRAM)
        if data is None:
            raise TimeoutError(f"no whole reply to command {command}")
        if source != client.server or not data or data[0] != seq:
            continue
        reply = assembly.feed(data)
        if reply is not None:
            return reply, arrived - sent, sent, arrived


def measure(client, device, command, body, runs, reports, cpu=None):
    """[(total seconds, emulator seconds, exchanges, gap, lead, tail)] of `runs` requests, the lead
    from the command's sending to the first LCMP request's arrival, the tail from the last answer to
    the reply's arrival (both on the wall clock, as the emulator's times); with `cpu` (a dict of
    name -> pid), the CPU time each process used per request is stored back in it."""
    from toravlab.config_requests import REPLY_PARAMS
    results = []
    before = {name: cpu_seconds(pid) for name, pid in (cpu or {}).items()}
    for _ in range(runs):
        reply, total, sent, replied = timed_request(client, command, body)
        if reply.code != REPLY_PARAMS:
            raise RuntimeError(f"reply code {reply.code}")
        exchanges, seconds, gap, first, last, _ = emulator_sum(device, reports[0])
        reports[0] += 1
        results.append((total, seconds, exchanges, gap, first - sent, replied - last))
    if cpu is not None:
        for name, pid in list(cpu.items()):
            cpu[name] = (cpu_seconds(pid) - before[name]) / runs
    return results


def measure_floor(lab, build, link, device, runs, reports, exchanges):
    """[(seconds, emulator seconds)] of `runs` read-alls by the one-thread floor client, each of
    `exchanges` LCMP exchanges."""
    program = build.program("bench/config_floor_client")
    wrap = os.environ.get("TORAV_FLOOR_WRAP", "").split()
    floor = lab.host.start(["taskset", "-c", CPU, *wrap, program, link.host_ifname, link.device_mac,
                            PASSWORD, str(runs)], name="floor-client")
    if floor.wait(60) != 0:
        raise RuntimeError("the floor client failed\n" + floor.output_report())
    lines = [l.split() for l in floor.stdout().splitlines() if l.startswith("run ")]
    if len(lines) != runs or any(int(count) != PARAMETERS for _, _, count in lines):
        raise RuntimeError("the floor client did not read every parameter\n" + floor.output_report())
    _, _, _, _, _, each = emulator_sum(device, reports[0])
    reports[0] += 1
    if len(each) != runs * exchanges:
        raise RuntimeError(f"the emulator answered {len(each)} exchanges, not {runs} x {exchanges}")
    return [(float(t), sum(each[i * exchanges:(i + 1) * exchanges])) for i, (_, t, _) in enumerate(lines)]


def summary(what, results):
    totals = [r[0] for r in results]
    sums = [r[1] for r in results]
    exchanges = "/".join(str(e) for e in sorted({r[2] for r in results}))
    best = min(results)
    return (f"{what}: median {statistics.median(totals) * 1000:7.2f} ms beside the emulator's "
            f"{statistics.median(sums) * 1000:7.2f} ms over {exchanges} exchanges (ratio "
            f"{statistics.median(totals) / statistics.median(sums):4.2f}); fastest run "
            f"{best[0] * 1000:7.2f} ms beside {best[1] * 1000:7.2f} ms (ratio {best[0] / best[1]:4.2f})")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=None)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args(argv)
    if os.geteuid() != 0:
        print("the lab benchmark needs root (namespaces, veth pairs)", file=sys.stderr)
        return 2

    from toravlab import BuildTree, Lab
    from toravlab.config_requests import GET, GET_ALL, config_body, names_block
    from toravlab import UdpClient

    build = BuildTree(args.build_dir)
    with Lab() as lab:
        link = lab.add_link()
        env = {"PYTHONPATH": str(TOP / "tests" / "lab"), "PYTHONUNBUFFERED": "1"}
        device = lab.devices.start(["taskset", "-c", CPU, "/usr/bin/python3", __file__, "device",
                                    link.device_ifname], name="bench-device", env=env)
        device.wait_for_text("ready ", 15)
        wrap = os.environ.get("TORAV_BENCH_WRAP", "").split()
        server = lab.host.start(["taskset", "-c", CPU, *wrap, build.toravhost, str(PORT)], name="toravhost")
        server.wait_for_text(f"Server running in port {PORT}\n", 15)
        reports = [0]
        with UdpClient(PORT, netns=lab.host.name, timeout=30) as client:
            all_body = config_body(link.host_ifname, link.device_mac, PASSWORD)
            one_body = config_body(link.host_ifname, link.device_mac, PASSWORD,
                                   block=names_block(["GEN.BLOCK05.PARAM_0250"]))
            measure(client, device, GET_ALL, all_body, 1, reports)  # warm-up
            read_all_cpu = {"toravhost": server.pid, "emulator": device.pid}
            read_all = measure(client, device, GET_ALL, all_body, args.runs, reports, read_all_cpu)
            single_cpu = {"toravhost": server.pid, "emulator": device.pid}
            single = measure(client, device, GET, one_body, args.runs * 10, reports, single_cpu)
        server.stop()
        floor = measure_floor(lab, build, link, device, args.runs, reports, read_all[0][2])

    print(f"build tree: {build.path}; load average {os.getloadavg()[0]:.1f}")
    print(summary(f"read-all of {PARAMETERS} parameters", read_all) + "  [goal: ratio <= 1.20]")
    print(summary("single get", single))
    floor_time, floor_answers = (statistics.median(r[i] for r in floor) for i in (0, 1))
    print(f"read-all by the one-thread floor client: median {floor_time * 1000:7.2f} ms beside the "
          f"emulator's {floor_answers * 1000:7.2f} ms (ratio {floor_time / floor_answers:4.2f})")
    for what, results in (("read-all", read_all), ("single get", single)):
        gap, lead, tail = (statistics.median(r[i] for r in results) * 1e6 for i in (3, 4, 5))
        print(f"{what}, medians: {lead:.0f} us from the command to the first LCMP request, "
              f"{gap:.0f} us between answers and next requests, {tail:.0f} us from the last answer "
              "to the reply")
    # CPU time is what the machine's other load does not inflate; the emulator's includes its
    # receive path, which its answer time leaves out.
    for what, cpu in (("read-all", read_all_cpu), ("single get", single_cpu)):
        print(f"CPU per {what}: toravhost {cpu['toravhost'] * 1000:.2f} ms, "
              f"emulator {cpu['emulator'] * 1000:.2f} ms")
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "device":
        sys.exit(run_device(sys.argv[2]))
    sys.exit(main())
