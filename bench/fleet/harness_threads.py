#!/usr/bin/env python3
"""Where a qj417-emu run spends its threads' time.

Runs COMMAND (a qj417-emu invocation), finds the qj417-emu process it starts
and samples every thread of it every millisecond: running or runnable,
waiting in a socket read (a thread that serves a client and waits for that
client's answer), or idle in a poll or a futex. Prints per kind of thread
(by its name) the share of samples in each state, over the time in which any
thread of the bus was not idle (the tool's waits left out), and the threads'
CPU seconds.

    bench/fleet/harness_threads.py -- build/emulator/usb_testbed/qj417-emu \\
        --printers=32 -- /tmp/w/dlqj417 --parallel

A thread that is busy (running, or waiting for a client) on nearly every
sample is the one the whole bus waits for. Needs /proc/PID/task/TID/wchan
(root, or kernel.kptr_restrict 0).
"""
import collections
import os
import subprocess
import sys
import time


def threads(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def children(pid):
    out = []
    for tid in threads(pid):
        out += read(f"/proc/{pid}/task/{tid}/children").split()
    return [int(c) for c in out]


def state_of(pid, tid):
    stat = read(f"/proc/{pid}/task/{tid}/stat")
    if not stat:
        return None, None, 0.0
    name = stat[stat.index("(") + 1 : stat.rindex(")")]
    fields = stat[stat.rindex(")") + 2 :].split()
    state = fields[0]
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    if state in "RD":
        return name, "running", cpu
    wchan = read(f"/proc/{pid}/task/{tid}/wchan")
    if "unix_stream" in wchan or "sk_wait" in wchan or "wait_for_more" in wchan:
        return name, "client wait", cpu
    return name, "idle", cpu


def main():
    argv = sys.argv[1:]
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    counts = collections.defaultdict(collections.Counter)
    per_thread = collections.defaultdict(collections.Counter)
    members = collections.Counter()
    cpu = {}
    emu = None
    samples = 0
    while proc.poll() is None:
        time.sleep(0.001)
        # qj417-emu re-executes itself under the preload library: the process
        # that serves is the one with the command (the tool) below it.
        if emu is None:
            for pid in [proc.pid] + children(proc.pid):
                if any(read(f"/proc/{c}/comm").strip() in ("dlqj417", "time") for c in children(pid)):
                    emu = pid
            continue
        seen = collections.Counter()
        sample = []
        for tid in threads(emu):
            name, state, secs = state_of(emu, tid)
            if name is None:
                continue
            kind = "umockdev worker" if name.startswith("umockdev") else name
            sample.append((kind, state, tid))
            seen[kind] += 1
            cpu[tid] = (kind, secs)
        for kind, n in seen.items():
            members[kind] = max(members[kind], n)
        if all(state == "idle" for _, state, _ in sample):
            continue  # the bus has nothing to do now (the tool waits)
        samples += 1
        for kind, state, tid in sample:
            counts[kind][state] += 1
            per_thread[(kind, tid)][state] += 1
    total = collections.defaultdict(float)
    for kind, secs in cpu.values():
        total[kind] += secs
    print(f"{samples} samples in which a thread of the bus was not idle")
    print(f"{'thread':<20} {'threads':>7} {'running':>8} {'client wait':>12} {'idle':>6} {'cpu s':>7}")
    for kind, c in sorted(counts.items(), key=lambda kv: -sum(kv[1].values())):
        n = sum(c.values())
        print(
            f"{kind:<20} {members[kind]:>7} {100 * c['running'] / n:>7.1f}% {100 * c['client wait'] / n:>11.1f}%"
            f" {100 * c['idle'] / n:>5.1f}% {total[kind]:>7.2f}"
        )
    print("the busiest threads:")
    busiest = sorted(per_thread.items(), key=lambda kv: -(kv[1]["running"] + kv[1]["client wait"]))[:3]
    for (kind, tid), c in busiest:
        n = sum(c.values())
        print(
            f"{kind + ' ' + tid:<20} {'':>7} {100 * c['running'] / n:>7.1f}% {100 * c['client wait'] / n:>11.1f}%"
            f" {100 * c['idle'] / n:>5.1f}% {cpu.get(tid, ('', 0.0))[1]:>7.2f}"
        )
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
