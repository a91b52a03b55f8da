#!/usr/bin/env python3
"""Window start -> the page's first paint -> the first click it answers, in window mode under Xvfb,
for the app and for a plain WebKitGTK window of the same size loading a static page (built here
from plain_window.c), their runs taken in turn. For the app, the paint is the front end's own
(text at the top left, where the start-up screen is one flat colour), not the start-up screen; the
click is on the sidebar's settings button and is answered by the settings view (whose code
the page loads on that first visit). For the plain page,
its title line and the half of the page that a click turns blue. Each run starts on a home of its
own that has been through one start already (settings and database exist). Prints the medians and
ours / plain; goal: <= 1.2 for both.

    bench/window/page_start.py build/velquist [--runs 7] [--cores 2,3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from display import AppEnvironment

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1400, 900

# What each window shows, in screen pixels of the 1400x900 window at the screen's top left:
# (paint area, colours above which it has painted, click point, area the click changes, share of
# that area that must change). Ours: the sidebar's project heading; the settings button at the
# sidebar's foot; the top of the canvas, flat until the settings view draws there.
PLAIN = ("0,0,700,50", 8, "700,700", "0,500,1400,400", 0.33)
OURS = ("0,100,240,60", 8, "{click}", "250,0,780,300", 0.02)


def build(folder):
    probe = os.path.join(folder, "page_start_probe")
    subprocess.run(["gcc", "-O2", "-o", probe, os.path.join(HERE, "page_start_probe.c"), "-lXext", "-lXtst", "-lX11"],
                   check=True)
    plain = os.path.join(folder, "plain_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["gcc", "-O2", "-o", plain, os.path.join(HERE, "plain_window.c"), *flags], check=True)
    return probe, plain


def one_run(probe, cores, areas, program, env):
    paint, colours, click, answer, share = areas
    out = subprocess.run(["taskset", "-c", cores, probe, paint, str(colours), click, answer, str(share), "90000",
                          program],
                         env=env, capture_output=True, text=True).stdout.split()
    if len(out) != 2 or "timeout" in out:
        return None
    return float(out[0]), float(out[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--click", default="64,850", help="the app's settings button, in screen pixels")
    args = parser.parse_args()
    ours_areas = (OURS[0], OURS[1], OURS[2].format(click=args.click), *OURS[3:])
    results = {"ours": [], "plain": []}
    with tempfile.TemporaryDirectory() as folder, AppEnvironment(WIDTH, HEIGHT) as environment:
        probe, plain = build(folder)
        sides = {"ours": (ours_areas, os.path.abspath(args.binary)), "plain": (PLAIN, plain)}
        # One start first on a home that is then copied for every run: each run finds settings and
        # a database, as a user's restart does, and none finds what an earlier run left.
        seed = environment.env("seed")
        one_run(probe, args.cores, ours_areas, sides["ours"][1], seed)
        for run in range(args.runs):
            order = ["ours", "plain"] if run % 2 == 0 else ["plain", "ours"]
            for side in order:
                env = environment.env(f"{side}{run}")
                if side == "ours":
                    shutil.rmtree(env["HOME"])
                    shutil.copytree(seed["HOME"], env["HOME"], symlinks=True)
                areas, program = sides[side]
                result = one_run(probe, args.cores, areas, program, env)
                if result is None:
                    print(f"{side} run {run}: nothing seen (paint or answer)")
                else:
                    results[side].append(result)
    for side in ("ours", "plain"):
        if not results[side]:
            print(f"{side}: no run finished")
            return 1
    medians = {}
    for side in ("ours", "plain"):
        paints = [r[0] for r in results[side]]
        answers = [r[1] for r in results[side]]
        medians[side] = (statistics.median(paints), statistics.median(answers))
        print(f"{side:5}: start -> page paint {medians[side][0]:.0f} ms, -> first click answered "
              f"{medians[side][1]:.0f} ms (median of {len(paints)}; paints {sorted(round(p) for p in paints)})")
    paint_ratio = medians["ours"][0] / medians["plain"][0]
    answer_ratio = medians["ours"][1] / medians["plain"][1]
    print(f"ours / plain: page paint {paint_ratio:.2f}x, first click answered {answer_ratio:.2f}x")
    met = paint_ratio <= 1.2 and answer_ratio <= 1.2
    print(f"goal: <= 1.2x both -> {'met' if met else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
