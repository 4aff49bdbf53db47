#!/usr/bin/env python3
"""Start-up of the program under several environments, interleaved.

Start-up is the time from the fork to the form's first paint, as the
program's own trace (LUCENTA_TRACE_STARTUP=1) reports it on the monotonic
clock. Peak memory is the process's high-water mark of resident memory
(VmHWM) --settle seconds after the first paint, when the first refreshes
are over. Runs take turns case by case, so that a busy machine weighs on
all cases alike; compare the medians within one run, never across runs.

    bench/startup.py build/app/Lucenta12 --runs 11 \
        floor@build/bench/minimal_qt: scale1: scale2:QT_SCALE_FACTOR=2

Each case is NAME[@PROGRAM]:VAR=VALUE,VAR=VALUE (empty after the colon:
the environment as it is; without @PROGRAM the program named first).
minimal_qt, a Qt window with a label and a button, is the floor.
DISPLAY must name a running X server.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def start_up(program, environment, timeout, settle):
    """(milliseconds to the first paint, peak resident KiB after settle)"""
    env = dict(os.environ, LUCENTA_TRACE_STARTUP="1", **environment)
    with tempfile.TemporaryDirectory() as cwd:
        started = time.monotonic_ns()
        child = subprocess.Popen([program], cwd=cwd, env=env, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + timeout
            for line in child.stderr:
                fields = line.split(maxsplit=2)
                if len(fields) == 3 and fields[0] == "lucenta-trace" and fields[2].startswith("first paint"):
                    time.sleep(settle)
                    return (int(fields[1]) - started) / 1e6, peak_kib(child.pid)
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
    parser.add_argument("--settle", type=float, default=1.5)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    cases = []
    for case in args.cases:
        head, _, settings = case.partition(":")
        name, _, program = head.partition("@")
        environment = dict(item.split("=", 1) for item in settings.split(",") if item)
        cases.append((name, os.path.abspath(program) if program else args.program, environment))
    times = {name: [] for name, _, _ in cases}
    peaks = {name: [] for name, _, _ in cases}
    for _ in range(args.runs):
        for name, program, environment in cases:
            took, peak = start_up(program, environment, args.timeout, args.settle)
            times[name].append(took)
            peaks[name].append(peak)
    first = statistics.median(times[cases[0][0]])
    first_peak = statistics.median(peaks[cases[0][0]])
    for name, _, _ in cases:
        median = statistics.median(times[name])
        peak = statistics.median(peaks[name])
        print(f"{name:>12}: median {median:7.1f} ms ({median / first:.2f}x {cases[0][0]}), "
              f"peak {peak / 1024:6.1f} MiB ({(peak - first_peak) / 1024:+.1f} MiB) over {args.runs} runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
