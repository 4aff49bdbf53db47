#!/usr/bin/python3
"""How often a program wakes, and how much CPU it takes, while nothing
happens: each program given runs on a private Xvfb (1920x1080 unless told),
without a compositor (the snapshot presentation) and with xcompmgr (the
layered one), alone, untouched; after it has settled, its threads' schedstat
(/proc/PID/task/*/schedstat: CPU time and the number of times each was put
on a CPU) is read at the start and the end of the measured stretch.

  idle_wakeups.py PROGRAM... [--seconds 10] [--settle 3] [--size 1920x1080]

Prints, per program and presentation, wake-ups per second and the share of
one core. Programs are measured by turns on the same servers.
"""
import argparse
import glob
import os
import signal
import subprocess
import sys
import time


def schedstat(pid):
    cpu = runs = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                on_cpu, _waited, slices = f.read().split()[:3]
        except (OSError, ValueError):
            continue  # a thread that ended meanwhile
        cpu += int(on_cpu)
        runs += int(slices)
    return cpu / 1e9, runs


def start_server(size):
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            sys.exit("idle_wakeups.py: Xvfb did not start")
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def measure(program, display, seconds, settle):
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if process.poll() is not None:
            sys.exit(f"idle_wakeups.py: {program} ended (status {process.returncode})")
        cpu0, runs0 = schedstat(process.pid)
        start = time.monotonic()
        time.sleep(seconds)
        cpu1, runs1 = schedstat(process.pid)
        wall = time.monotonic() - start
        return (runs1 - runs0) / wall, 100 * (cpu1 - cpu0) / wall
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=3)
    parser.add_argument("--size", default="1920x1080")
    args = parser.parse_args()

    plain, plain_display = start_server(args.size)
    layered, layered_display = start_server(args.size)
    compositor = subprocess.Popen(["xcompmgr"], env=dict(os.environ, DISPLAY=layered_display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        print(f"at rest on a {args.size} Xvfb, {args.seconds:g} s after {args.settle:g} s to settle")
        print("%-50s %-9s %12s %10s" % ("program", "path", "wake-ups/s", "% of core"))
        for program in args.programs:
            for name, display in (("snapshot", plain_display), ("layered", layered_display)):
                rate, share = measure(program, display, args.seconds, args.settle)
                print("%-50s %-9s %12.1f %10.3f" % (program, name, rate, share))
    finally:
        stop(compositor)
        stop(layered)
        stop(plain)


if __name__ == "__main__":
    main()
