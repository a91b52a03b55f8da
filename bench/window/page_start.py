#!/usr/bin/env python3
"""Window start -> the page's first paint -> the first click it answers, in window mode under Xvfb,
for the app and for a plain WebKitGTK window of the same size loading a static page (built here
from plain_window.c), their runs taken in turn. For the app, the paint is the front end's own
(text at the top left, where the start-up screen is one flat colour), not the start-up screen; the
click is on the sidebar's settings button and is answered by the settings view (whose code
the page loads on that first visit). For the plain page,
its title line and the half of the page that a click turns blue. Each run starts on a home of its
own that has been through one start already (settings and database exist), at the same path. Prints the medians and
ours / plain, as the median of each run's ratio; goal: <= 1.2 for both.

    bench/window/page_start.py build/velquist [--runs 7] [--cores 2,3] [--before OTHER] [--trace]

--before runs another build of the app (the one before a change) in turn with the two others, each
app on copies of a home that it started on itself.
--trace prints, for each of our runs, the app's own start-up time stamps (VELQUIST_STARTUP_TRACE)
beside the probe's paint and answer.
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


def one_run(probe, cores, areas, program, env, trace=False):
    paint, colours, click, answer, share = areas
    if trace:
        env = dict(env, VELQUIST_STARTUP_TRACE="1")
    done = subprocess.run(["taskset", "-c", cores, probe, paint, str(colours), click, answer, str(share), "90000",
                           program],
                          env=env, capture_output=True, text=True)
    out = done.stdout.split()
    if trace:
        for line in done.stderr.splitlines():
            if line.startswith("[startup]"):
                print("  " + line)
        print(f"  [probe] paint, answer: {' '.join(out)}")
    if len(out) != 2 or "timeout" in out:
        return None
    return float(out[0]), float(out[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--before", help="another build of the app, run in turn with the two others")
    parser.add_argument("--trace", action="store_true", help="print the app's start-up time stamps")
    parser.add_argument("--click", default="64,850", help="the app's settings button, in screen pixels")
    args = parser.parse_args()
    ours_areas = (OURS[0], OURS[1], OURS[2].format(click=args.click), *OURS[3:])
    apps = {"ours": os.path.abspath(args.binary)}
    if args.before:
        apps["before"] = os.path.abspath(args.before)
    names = [*apps, "plain"]
    # Per run, so that a ratio compares starts made seconds apart: the load of a shared machine
    # drifts over a whole bench.
    results = {name: {} for name in names}
    with tempfile.TemporaryDirectory() as folder, AppEnvironment(WIDTH, HEIGHT) as environment:
        probe, plain = build(folder)
        sides = {name: (ours_areas, program) for name, program in apps.items()}
        sides["plain"] = (PLAIN, plain)
        # One start of each app first, on the home that each of its runs then gets back as it was:
        # each run finds settings, a database and its own files (caches too) at the same paths, as
        # a user's restart does, and none finds what an earlier run, or the other app, left.
        seeds = {}
        for name, program in apps.items():
            app_env = environment.env("app")
            one_run(probe, args.cores, ours_areas, program, app_env)
            seeds[name] = os.path.join(folder, f"seed-home-{name}")
            shutil.copytree(app_env["HOME"], seeds[name], symlinks=True)
            shutil.rmtree(app_env["HOME"])
        for run in range(args.runs):
            order = names[run % len(names):] + names[:run % len(names)]
            for side in order:
                if side == "plain":
                    env = environment.env(f"plain{run}")
                else:
                    env = app_env
                    shutil.rmtree(env["HOME"], ignore_errors=True)
                    shutil.copytree(seeds[side], env["HOME"], symlinks=True)
                areas, program = sides[side]
                traced = args.trace and side != "plain"
                if traced:
                    print(f"{side} run {run}:")
                result = one_run(probe, args.cores, areas, program, env, traced)
                if result is None:
                    print(f"{side} run {run}: nothing seen (paint or answer)")
                else:
                    results[side][run] = result
    for side in names:
        if not results[side]:
            print(f"{side}: no run finished")
            return 1
    for side in names:
        paints = [r[0] for r in results[side].values()]
        answers = [r[1] for r in results[side].values()]
        print(f"{side:6}: start -> page paint {statistics.median(paints):.0f} ms, -> first click answered "
              f"{statistics.median(answers):.0f} ms (median of {len(paints)}; paints "
              f"{sorted(round(p) for p in paints)})")
    met = True
    for side in apps:
        paired = [run for run in results[side] if run in results["plain"]]
        if not paired:
            print(f"{side}: no run beside a plain one")
            return 1
        paint_ratio = statistics.median(results[side][r][0] / results["plain"][r][0] for r in paired)
        answer_ratio = statistics.median(results[side][r][1] / results["plain"][r][1] for r in paired)
        print(f"{side} / plain (median of {len(paired)} runs' ratios): page paint {paint_ratio:.2f}x, "
              f"first click answered {answer_ratio:.2f}x")
        if side == "ours":
            met = paint_ratio <= 1.2 and answer_ratio <= 1.2
    print(f"goal: <= 1.2x both -> {'met' if met else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
