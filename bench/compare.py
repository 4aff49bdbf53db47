#!/usr/bin/python3
"""Times the toolkit's resampler beside Pillow, ImageMagick, libvips and
stb_image_resize2.

One run, one input: a 2560x1600 RGBA picture (gradients plus grain in all
four channels) is written once as BMP (ours), PAM (ImageMagick) and VIPS
(libvips) files holding the same pixels; Pillow gets the same bytes in
memory. Each resize is timed REPEATS times and the fastest run counts.

  ours      resample_timer: loads once, times ResampleBitmap only
  Pillow    in-process. "RGBa" is the resize alone on premultiplied data;
            "RGBA" is Image.resize on an RGBA image as a user calls it, which
            premultiplies before and divides after the resize
  convert   ImageMagick, timed as a whole process (load included; the "-load"
            column subtracts a load-only run of the same process)
  vips      libvips "vips resize", also timed as a whole process
  stb       stb_image_resize2 (AVX2, FMA) through resample_versus (--versus),
            which times it and ours alternately in one process on the BMP;
            its "x" is taken against ours from that same interleaved run
  bmptool   our own command line, load + resample + save, for context

Every tool runs single-threaded (OMP_NUM_THREADS=1, MAGICK_THREAD_LIMIT=1,
VIPS_CONCURRENCY=1). Throughput is in megapixels of source per second.
Usage: compare.py --timer PATH --bmptool PATH [--versus PATH] [--repeats N] [--workdir DIR]
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

WIDTH, HEIGHT = 2560, 1600
SIZES = [(320, 200), (1280, 800), (5120, 3200)]
# (our filter, Pillow filter, ImageMagick filter, vips kernel)
FILTERS = [("lanczos3", Image.LANCZOS, "Lanczos", "lanczos3"),
           ("triangle", Image.BILINEAR, "Triangle", "linear")]
SOURCE_MP = WIDTH * HEIGHT / 1e6


def make_pixels():
    """RGBA bytes, top row first: gradients in every channel (alpha
    included) with grain, so that no two neighbours are equal."""
    size = (WIDTH, HEIGHT)
    noise = Image.effect_noise(size, 12)
    def grainy(base, shift):
        grain = ImageChops.offset(noise, 97 * shift, 61 * shift)
        return ImageChops.add(ImageChops.multiply(base, Image.new("L", size, 235)), grain, 1.0, -108)
    horizontal = Image.linear_gradient("L").rotate(90).resize(size, Image.BILINEAR)
    vertical = Image.linear_gradient("L").resize(size, Image.BILINEAR)
    radial = Image.radial_gradient("L").resize(size, Image.BILINEAR)
    waves = Image.effect_mandelbrot((WIDTH // 8, HEIGHT // 8), (-2.2, -1.2, 1.0, 1.2), 60).resize(size, Image.BICUBIC)
    bands = [grainy(horizontal, 0), grainy(radial, 1), grainy(waves, 2), grainy(vertical, 3)]
    return Image.merge("RGBA", bands).tobytes()


def write_bmp(path, rgba):
    """32-bit BI_RGB, bottom-up, fourth byte = alpha (what the toolkit keeps)."""
    row_bytes = WIDTH * 4
    image = bytearray()
    for y in range(HEIGHT - 1, -1, -1):
        row = bytearray(rgba[y * row_bytes:(y + 1) * row_bytes])
        row[0::4], row[2::4] = row[2::4], row[0::4]  # RGBA -> BGRA
        image += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 32, 0, len(image), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + image)


def write_pam(path, rgba):
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (WIDTH, HEIGHT))
        f.write(rgba)


def best_of(repeats, action):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def run(cmd, env):
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def repeats_for(size, repeats):
    # The 4x enlargement takes long in every tool; fewer runs keep the script short.
    return max(2, repeats // 2) if size[0] > WIDTH else repeats


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--timer", required=True)
    parser.add_argument("--bmptool", required=True)
    parser.add_argument("--versus", help="resample_versus, for the stb_image_resize2 column")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--workdir")
    args = parser.parse_args()

    env = dict(os.environ, OMP_NUM_THREADS="1", MAGICK_THREAD_LIMIT="1", VIPS_CONCURRENCY="1")
    os.environ.update(env)
    for tool in ("convert", "vips"):
        if not shutil.which(tool):
            sys.exit(f"compare.py: {tool} is missing (tools/deps.sh bench installs it)")

    work = args.workdir or tempfile.mkdtemp(prefix="lucenta-compare-")
    os.makedirs(work, exist_ok=True)
    rgba = make_pixels()
    bmp, pam, vfile = (os.path.join(work, "in." + ext) for ext in ("bmp", "pam", "v"))
    write_bmp(bmp, rgba)
    write_pam(pam, rgba)
    run(["vips", "copy", pam, vfile], env)
    rgba_image = Image.frombytes("RGBA", (WIDTH, HEIGHT), rgba)
    premultiplied = Image.frombytes("RGBa", (WIDTH, HEIGHT), rgba)

    print(f"source {WIDTH}x{HEIGHT} RGBA ({SOURCE_MP:.3f} MP), best of {args.repeats} "
          f"(of {max(2, args.repeats // 2)} for 5120x3200), single-threaded; MP/s of source")

    # Ours: one process, the picture loaded once.
    jobs = []
    for f in FILTERS:
        for s in SIZES:
            jobs.append((f, s))
    ours = {}
    for (f, s) in jobs:
        out = subprocess.run([args.timer, bmp, str(repeats_for(s, args.repeats)), f"{f[0]}:{s[0]}x{s[1]}"],
                             check=True, capture_output=True, text=True, env=env).stdout.split()
        ours[(f[0], s)] = float(out[2])

    # stb_image_resize2 and ours, interleaved: {job: (ours best, stb best)}.
    versus = {}
    if args.versus:
        out = subprocess.run([args.versus, "--machine", "--rounds", str(args.repeats), "--input", bmp] +
                             [f"{f[0]}:{s[0]}x{s[1]}" for (f, s) in jobs],
                             check=True, capture_output=True, text=True, env=env).stdout
        for line in out.splitlines():
            name, size, ours_best, stb_best = line.split()[:4]
            w, h = map(int, size.split("x"))
            versus[(name, (w, h))] = (float(ours_best), float(stb_best))

    im_load = best_of(args.repeats, lambda: run(["convert", pam, "null:"], env))
    vips_load = best_of(args.repeats, lambda: run(["vips", "copy", vfile, os.path.join(work, "copy.v")], env))

    rows = []
    for (f, s) in jobs:
        ours_name, pil_filter, im_filter, vips_kernel = f
        n = repeats_for(s, args.repeats)
        pil_rgba_t = best_of(n, lambda: rgba_image.resize(s, pil_filter))
        pil_t = best_of(n, lambda: premultiplied.resize(s, pil_filter))
        im_t = best_of(n, lambda: run(["convert", pam, "-filter", im_filter, "-resize", f"{s[0]}x{s[1]}!", "null:"], env))
        scale = s[0] / WIDTH
        vips_t = best_of(n, lambda: run(["vips", "resize", vfile, os.path.join(work, "out.v"), str(scale),
                                          "--kernel", vips_kernel], env))
        tool_t = best_of(n, lambda: run([args.bmptool, "resample", bmp, os.path.join(work, "out.bmp"),
                                         str(s[0]), str(s[1]), ours_name], env))
        # None when the resize hid inside the load time's noise.
        im_net = im_t - im_load if im_t > im_load else None
        rows.append((ours_name, s, ours[(ours_name, s)], pil_t, pil_rgba_t, im_t, im_net, vips_t, tool_t,
                     versus.get((ours_name, s))))

    mp = lambda t: SOURCE_MP / t
    print()
    header = ("resize", "filter", "ours", "Pillow RGBa", "x", "Pillow RGBA", "x", "convert", "x",
              "convert-load", "x", "vips", "x", "stb", "x", "bmptool")
    print("%-9s %-8s %8s | %11s %6s | %11s %6s | %8s %6s | %12s %6s | %8s %6s | %8s %6s | %8s" % header)
    for (name, s, t, pil, pil_rgba, im, im_net, vips, tool, stb) in rows:
        net = "%12.1f %5.2fx" % (mp(im_net), im_net / t) if im_net else "%12s %6s" % ("-", "-")
        stb_cell = "%8.1f %5.2fx" % (mp(stb[1]), stb[1] / stb[0]) if stb else "%8s %6s" % ("-", "-")
        print("%-9s %-8s %8.1f | %11.1f %5.2fx | %11.1f %5.2fx | %8.1f %5.2fx | %s | %8.1f %5.2fx | %s | %8.1f" % (
            f"{s[0]}x{s[1]}", name, mp(t), mp(pil), pil / t, mp(pil_rgba), pil_rgba / t, mp(im), im / t,
            net, mp(vips), vips / t, stb_cell, mp(tool)))
    print()
    print(f"x = our throughput / theirs. Process start and load: convert {im_load * 1000:.1f} ms "
          f"(convert in.pam null:), vips {vips_load * 1000:.1f} ms (vips copy).")
    print("Pillow filters: LANCZOS beside lanczos3, BILINEAR beside triangle; "
          "ImageMagick -filter Lanczos/Triangle; vips --kernel lanczos3/linear (default gap 2); "
          "stb_image_resize2: its own Lanczos-3 callback / STBIR_FILTER_TRIANGLE.")
    if not args.versus:
        print("stb: no column (resample_versus is built only where stb_image_resize2.h is found, see README.md).")
    worst = min(pil / t for (_, _, t, pil, *_rest) in rows)
    print(f"smallest ratio to Pillow (resize alone): {worst:.2f}x (target: at least 2x)")
    if versus:
        worst_stb = min(stb[1] / stb[0] for (*_rest, stb) in rows if stb)
        print(f"smallest ratio to stb_image_resize2 (interleaved): {worst_stb:.2f}x (goal: at least 1x)")
    if not args.workdir:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
