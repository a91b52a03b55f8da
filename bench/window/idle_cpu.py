#!/usr/bin/env python3
"""CPU of the app at rest in window mode under Xvfb: velquist and every process below it (WebKit's
web and network processes) over a window of time after start-up has settled, as a percentage of
one core. Given two binaries (before, after), prints both and their ratio.

    bench/window/idle_cpu.py build/velquist [other/velquist] [--settle 10] [--window 30]
"""
import argparse
import os
import subprocess
import sys
import time

from display import AppEnvironment, stop

TICKS = os.sysconf("SC_CLK_TCK")


def tree_of(root_pid):
    """The pids of root_pid and all its descendants, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = int(fields[1])
        except (OSError, IndexError, ValueError):
            continue
    tree, frontier = {root_pid}, [root_pid]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in tree:
                tree.add(child)
                frontier.append(child)
    return tree


def cpu_ticks(pids):
    """utime + stime of each pid that is still there."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return ticks


def names(pids):
    out = []
    for pid in sorted(pids):
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def measure(binary, environment, settle, window, run_name):
    app = subprocess.Popen([binary], env=environment.env(run_name), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        pids = tree_of(app.pid)
        before = cpu_ticks(pids)
        started = time.monotonic()
        time.sleep(window)
        elapsed = time.monotonic() - started
        after = cpu_ticks(tree_of(app.pid))
        used = sum(after.get(pid, 0) - before.get(pid, 0) for pid in after if pid in before)
        used += sum(ticks for pid, ticks in after.items() if pid not in before)  # started meanwhile
        return 100.0 * used / TICKS / elapsed, names(pids)
    finally:
        stop(app)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds after start before measuring")
    parser.add_argument("--window", type=float, default=30.0, help="seconds measured")
    args = parser.parse_args()
    results = []
    with AppEnvironment() as environment:
        for index, binary in enumerate(args.binaries):
            percent, processes = measure(binary, environment, args.settle, args.window, f"run{index}")
            results.append(percent)
            print(f"{binary}: {percent:.1f}% of one core at rest over {args.window:.0f} s ({', '.join(processes)})")
    if len(results) == 2:
        first, second = results
        print(f"ratio second/first: {second / first:.3f}" if first > 0 else "ratio: first run used no CPU")
    print(f"goal: <= 5% of one core -> {'met' if results[-1] <= 5.0 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
