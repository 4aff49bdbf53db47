#!/usr/bin/python3
"""Times the toolkit's resampler beside Pillow, ImageMagick, libvips and
stb_image_resize2, every tool the same way.

One run, one input: a 2560x1600 RGBA picture (gradients plus grain in all
four channels). It is written once as a 32-bit BMP with an alpha mask
(BITMAPV4HEADER), which the toolkit, Pillow and ImageMagick all read as
RGBA, and, for libvips, which reads no BMP of its own, as its own format
(.v) holding the same pixels.

Two comparisons, each with every tool timed alike, interleaved (each round
runs every tool once per case, the first tool of a round turning from round
to round), reporting the median and the best of REPEATS rounds:

  whole processes   each tool as a user runs it, on the same picture:
                    load, resize, save (BMP; vips: its own format), wall
                    clock from fork to exit
                      ours     bmptool resample IN OUT W H FILTER
                      Pillow   python3: Image.open(IN).resize(...).save(OUT)
                      convert  ImageMagick: convert IN -filter F -resize WxH! OUT
                      vips     vips resize IN.v OUT.v SCALE --vscale V --kernel K
  in-process        the resize alone, the picture already in memory, wall
                    clock: ours and stb_image_resize2 (AVX2, FMA) in
                    resample_versus, Pillow's Image.resize in this process

Every tool runs single-threaded (OMP_NUM_THREADS=1, MAGICK_THREAD_LIMIT=1,
VIPS_CONCURRENCY=1). A tool that is not installed is left out with a note.
Ratios are theirs/ours (above 1: ours is faster).
Usage: compare.py --bmptool PATH [--versus PATH] [--repeats N] [--workdir DIR]
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 2560, 1600
SIZES = [(320, 200), (1280, 800), (5120, 3200)]
# (our filter, Pillow filter name, ImageMagick filter, vips kernel)
FILTERS = [("lanczos3", "LANCZOS", "Lanczos", "lanczos3"), ("triangle", "BILINEAR", "Triangle", "linear")]
ENV = dict(os.environ, OMP_NUM_THREADS="1", MAGICK_THREAD_LIMIT="1", VIPS_CONCURRENCY="1")

try:
    from PIL import Image, ImageChops
except ImportError:
    Image = None


def make_pixels():
    """RGBA bytes, top row first: gradients in every channel (alpha
    included) with grain, so that no two neighbours are equal. Without
    Pillow, the same kind of picture by plain arithmetic."""
    if Image is None:
        out = bytearray(WIDTH * HEIGHT * 4)
        seed = 12345
        for y in range(HEIGHT):
            for x in range(WIDTH):
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                grain = (seed >> 16) % 24
                i = 4 * (y * WIDTH + x)
                out[i] = min(255, x * 235 // WIDTH + grain)
                out[i + 1] = min(255, y * 235 // HEIGHT + grain)
                out[i + 2] = min(255, (x + y) * 235 // (WIDTH + HEIGHT) + grain)
                out[i + 3] = min(255, abs(x - WIDTH // 2) * 235 // WIDTH + grain)
        return bytes(out)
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
    """32-bit BI_BITFIELDS, bottom-up, with an alpha mask: RGBA to every
    reader."""
    row_bytes = WIDTH * 4
    image = bytearray()
    for y in range(HEIGHT - 1, -1, -1):
        row = bytearray(rgba[y * row_bytes:(y + 1) * row_bytes])
        row[0::4], row[2::4] = row[2::4], row[0::4]  # RGBA -> BGRA
        image += row
    offset = 14 + 108
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 108, WIDTH, HEIGHT, 1, 32, 3, len(image), 2835, 2835, 0, 0)
    info += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    info += struct.pack("<I", 0x73524742) + bytes(36) + bytes(12)  # sRGB, no end points or gamma
    with open(path, "wb") as f:
        f.write(header + info + image)


def write_pam(path, rgba):
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (WIDTH, HEIGHT))
        f.write(rgba)


def run(cmd):
    subprocess.run(cmd, check=True, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def timed(cmd):
    start = time.perf_counter()
    run(cmd)
    return time.perf_counter() - start


def summary(values):
    return statistics.median(values), min(values)


def cell(ours, theirs):
    """'median/best ms  ratio-of-medians/ratio-of-bests' of one tool."""
    if not theirs:
        return "%22s" % "-"
    (om, ob), (tm, tb) = summary(ours), summary(theirs)
    return "%7.1f/%6.1f %4.2f/%4.2f" % (tm * 1e3, tb * 1e3, tm / om, tb / ob)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bmptool", required=True)
    parser.add_argument("--versus", help="resample_versus, for ours and stb_image_resize2 in-process")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    os.environ.update(ENV)

    missing = []
    # ImageMagick's own convert (a stand-in of the same name may be on PATH).
    have_convert = bool(shutil.which("convert")) and "ImageMagick" in subprocess.run(
        ["convert", "-version"], env=ENV, capture_output=True, text=True).stdout
    have_vips = bool(shutil.which("vips"))
    for name, present in (("Pillow (python3-pil)", Image is not None), ("ImageMagick", have_convert),
                          ("libvips (libvips-tools)", have_vips), ("resample_versus", bool(args.versus))):
        if not present:
            missing.append(name)

    work = args.workdir or tempfile.mkdtemp(prefix="lucenta-compare-")
    os.makedirs(work, exist_ok=True)
    rgba = make_pixels()
    bmp, pam, vfile = (os.path.join(work, "in." + ext) for ext in ("bmp", "pam", "v"))
    write_bmp(bmp, rgba)
    if have_vips:
        write_pam(pam, rgba)
        run(["vips", "copy", pam, vfile])
    pillow_script = ("import sys\nfrom PIL import Image\n"
                     "Image.open(sys.argv[1]).resize((int(sys.argv[3]), int(sys.argv[4])), "
                     "getattr(Image, sys.argv[5])).save(sys.argv[2])\n")
    rgba_image = Image.frombytes("RGBA", (WIDTH, HEIGHT), rgba) if Image else None

    cases = [(f, s) for f in FILTERS for s in SIZES]
    out_bmp, out_v = os.path.join(work, "out.bmp"), os.path.join(work, "out.v")

    def process_tools(f, s):
        ours, pil, im, vips = f
        tools = [("ours", [args.bmptool, "resample", bmp, out_bmp, str(s[0]), str(s[1]), ours])]
        if Image:
            tools.append(("Pillow", [sys.executable, "-c", pillow_script, bmp, out_bmp, str(s[0]), str(s[1]), pil]))
        if have_convert:
            tools.append(("convert", ["convert", bmp, "-filter", im, "-resize", f"{s[0]}x{s[1]}!", out_bmp]))
        if have_vips:
            tools.append(("vips", ["vips", "resize", vfile, out_v, str(s[0] / WIDTH), "--vscale", str(s[1] / HEIGHT),
                                   "--kernel", vips]))
        return tools

    # {(case, tool): [seconds...]} for both comparisons.
    whole, inproc = {}, {}
    for r in range(args.repeats):
        for case in cases:
            f, s = case
            tools = process_tools(f, s)
            turn = r % len(tools)
            for name, cmd in tools[turn:] + tools[:turn]:
                whole.setdefault((case, name), []).append(timed(cmd))
            # In-process: ours and stb alternate inside resample_versus (its
            # own order turns from round to round), then Pillow here.
            steps = []
            if args.versus:
                steps.append("versus")
            if Image:
                steps.append("pillow")
            for step in steps[r % len(steps):] + steps[:r % len(steps)] if steps else []:
                if step == "versus":
                    line = subprocess.run([args.versus, "--machine", "--wall", "--rounds", "1", "--input", bmp,
                                           f"{f[0]}:{s[0]}x{s[1]}"], check=True, capture_output=True, text=True,
                                          env=ENV).stdout.split()
                    inproc.setdefault((case, "ours"), []).append(float(line[2]))
                    inproc.setdefault((case, "stb"), []).append(float(line[3]))
                else:
                    start = time.perf_counter()
                    rgba_image.resize(s, getattr(Image, f[1]))
                    inproc.setdefault((case, "Pillow"), []).append(time.perf_counter() - start)

    print(f"source {WIDTH}x{HEIGHT} RGBA, {args.repeats} rounds, interleaved, single-threaded; "
          "per tool: median/best ms and theirs/ours of medians/of bests")
    if missing:
        print("left out (not installed or not built): " + ", ".join(missing))
    print("\nwhole processes (load, resize, save; wall clock):")
    names = ["Pillow", "convert", "vips"]
    print("%-9s %-8s %14s | %s" % ("resize", "filter", "ours", " | ".join("%22s" % n for n in names)))
    for case in cases:
        f, s = case
        ours = whole[(case, "ours")]
        om, ob = summary(ours)
        print("%-9s %-8s %7.1f/%6.1f | %s" % (f"{s[0]}x{s[1]}", f[0], om * 1e3, ob * 1e3,
                                              " | ".join(cell(ours, whole.get((case, n))) for n in names)))
    if inproc:
        print("\nin-process (the resize alone; wall clock):")
        names = ["stb", "Pillow"]
        print("%-9s %-8s %14s | %s" % ("resize", "filter", "ours", " | ".join("%22s" % n for n in names)))
        for case in cases:
            f, s = case
            ours = inproc.get((case, "ours"))
            if not ours:
                print("%-9s %-8s %14s | Pillow alone: %s" % (f"{s[0]}x{s[1]}", f[0], "-",
                                                            "%.1f ms" % (1e3 * summary(inproc[(case, 'Pillow')])[0])))
                continue
            om, ob = summary(ours)
            print("%-9s %-8s %7.2f/%6.2f | %s" % (f"{s[0]}x{s[1]}", f[0], om * 1e3, ob * 1e3,
                                                  " | ".join(cell(ours, inproc.get((case, n))) for n in names)))
    print("\nPillow LANCZOS/BILINEAR beside lanczos3/triangle (RGBA: it premultiplies and divides back); "
          "ImageMagick -filter Lanczos/Triangle; vips --kernel lanczos3/linear on its own format; "
          "stb_image_resize2: a Lanczos-3 callback / STBIR_FILTER_TRIANGLE.")
    if not args.workdir:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
