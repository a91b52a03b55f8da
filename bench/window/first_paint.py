#!/usr/bin/env python3
"""Window start -> first paint in window mode under Xvfb: the time from starting velquist until the
screen first shows the page (the start-up screen's drawing), measured by an X poller built from
first_paint_probe.c. One cold run, then warm runs on the same home (the database exists); prints the
median of the warm runs, and with two binaries (before, after) their ratio, their runs taken in turn.
The X server lives through all runs as a session's does; --reset-server has it reset whenever the
last client leaves, so that every run is GTK's first on that server (see display.py).

    bench/window/first_paint.py build/velquist [other/velquist] [--runs 5] [--reset-server]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

from display import AppEnvironment

HERE = os.path.dirname(os.path.abspath(__file__))


def build_probe(folder):
    probe = os.path.join(folder, "first_paint_probe")
    subprocess.run(["gcc", "-O2", "-o", probe, os.path.join(HERE, "first_paint_probe.c"), "-lXext", "-lX11"], check=True)
    return probe


def one_run(probe, binary, env):
    out = subprocess.run([probe, "8", "20000", binary], env=env, capture_output=True, text=True)
    text = out.stdout.strip()
    return float(text) if text.replace(".", "").isdigit() else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--reset-server", action="store_true")
    args = parser.parse_args()
    medians = []
    with tempfile.TemporaryDirectory() as folder, AppEnvironment(reset=args.reset_server) as environment:
        probe = build_probe(folder)
        envs = [environment.env(f"home{index}") for index in range(len(args.binaries))]
        colds = [one_run(probe, binary, env) for binary, env in zip(args.binaries, envs)]
        # Run by run in turn, so that a change in the machine's load falls on every binary alike.
        warm = [[] for _ in args.binaries]
        for _ in range(args.runs):
            for index, (binary, env) in enumerate(zip(args.binaries, envs)):
                t = one_run(probe, binary, env)
                if t is not None:
                    warm[index].append(t)
        for binary, cold, times in zip(args.binaries, colds, warm):
            if not times:
                print(f"{binary}: no paint seen")
                return 1
            median = statistics.median(times)
            medians.append(median)
            print(f"{binary}: window start -> first paint {median:.0f} ms warm (median of {len(times)}; runs {sorted(times)}), cold {cold} ms")
    if len(medians) == 2:
        print(f"ratio second/first: {medians[1] / medians[0]:.3f}")
    print(f"goal: <= 300 ms warm -> {'met' if medians[-1] <= 300 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
