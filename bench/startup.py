#!/usr/bin/env python3
"""Start-up of the program under several environments, interleaved.

Start-up is the time from the fork to the form's first paint, as the
program's own trace (LUCENTA_TRACE_STARTUP=1) reports it on the monotonic
clock. Runs take turns case by case, so that a busy machine weighs on all
cases alike; compare the medians within one run, never across runs.

    bench/startup.py build/app/Lucenta12 --runs 11 \
        scale1: scale2:QT_SCALE_FACTOR=2

Each case is NAME:VAR=VALUE,VAR=VALUE (empty after the colon: the
environment as it is). DISPLAY must name a running X server.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def start_up(program, environment, timeout):
    env = dict(os.environ, LUCENTA_TRACE_STARTUP="1", **environment)
    with tempfile.TemporaryDirectory() as cwd:
        started = time.monotonic_ns()
        child = subprocess.Popen([program], cwd=cwd, env=env, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + timeout
            for line in child.stderr:
                fields = line.split(maxsplit=2)
                if len(fields) == 3 and fields[0] == "lucenta-trace" and fields[2].startswith("first paint"):
                    return (int(fields[1]) - started) / 1e6
                if time.monotonic() > deadline:
                    break
            raise RuntimeError("no first paint traced")
        finally:
            child.terminate()
            child.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("cases", nargs="+")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--timeout", type=float, default=20)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    cases = []
    for case in args.cases:
        name, _, settings = case.partition(":")
        environment = dict(item.split("=", 1) for item in settings.split(",") if item)
        cases.append((name, environment))
    times = {name: [] for name, _ in cases}
    for _ in range(args.runs):
        for name, environment in cases:
            times[name].append(start_up(args.program, environment, args.timeout))
    first = statistics.median(times[cases[0][0]])
    for name, _ in cases:
        median = statistics.median(times[name])
        print(f"{name:>12}: median {median:7.1f} ms over {args.runs} runs ({median / first:.2f}x {cases[0][0]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
