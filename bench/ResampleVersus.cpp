// resample_versus - the toolkit's resampler beside stb_image_resize2, timed
// interleaved in one process, single-threaded.
//
//   resample_versus [--rounds N] [--wall] [--machine] [--input IN.bmp FILTER:WIDTHxHEIGHT...]
//
// Without --input it runs its own cases: a 2560x1600 picture to 320x200,
// 1280x800 and 5120x3200, and the form's 261x114 picture to its window
// (260x127, auto) and to 1/8, 1/2 and 2x, each with lanczos3 and triangle.
// With --input, IN.bmp goes to each size given.
//
// Every round times each case once on each side, the side that goes first
// alternating from round to round, so that both see the same load. A sample
// is the mean over a batch of calls lasting a few milliseconds (one call for
// the large cases), in the thread's CPU time (--wall: wall-clock time). Printed: the median and the best sample of each
// side and theirs/ours of each (above 1: ours is faster). --machine prints one line per case: "FILTER WIDTHxHEIGHT
// OURS_BEST STB_BEST OURS_MEDIAN STB_MEDIAN" in seconds.
//
// Both sides build their tables on every call. stb_image_resize2 works in
// float with its AVX2 and FMA paths and places pixel centres, not the
// first and last pixels, on each other; it gets its own Lanczos-3, as it has
// none. The results differ, the work is alike.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "StbResize.h"
#include "toolkit/BmpFile.h"
#include "toolkit/UBmpTools.h"

namespace {

using Graphics::TBitmap;
using namespace UBmpTools;

struct TPicture {
  std::string Name;
  TBitmap Bitmap;
  std::vector<std::uint8_t> Packed;  // top-down rows for stb
};

struct TCase {
  TPicture* Picture;
  int Width, Height;
  TResampleFilter Filter;
  TStbFilter StbFilter;
  TBitmap Dest;
  std::vector<std::uint8_t> StbDest;
  int OursBatch = 1, StbBatch = 1;
  std::vector<double> Ours, Stb;  // seconds per call, one per round
};

void Pack(TPicture& P) {
  const int w = P.Bitmap.Width(), h = P.Bitmap.Height();
  P.Packed.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(P.Packed.data() + static_cast<std::size_t>(y) * w * 4, P.Bitmap.Scanline(y),
                static_cast<std::size_t>(w) * 4);
}

void RunOurs(TCase& C) { ResampleBitmap(C.Picture->Bitmap, C.Dest, nullptr, C.Filter); }

// stb's counterpart of each of our filters; rfAuto chooses by the widths,
// as ResampleBitmap does.
TStbFilter StbCounterpart(TResampleFilter Filter, int SourceWidth, int DestWidth) {
  switch (Filter) {
    case rfAuto:
      return DestWidth < SourceWidth ? TStbFilter::Lanczos3 : TStbFilter::Triangle;
    case rfBox:
      return TStbFilter::Box;
    case rfTriangle:
      return TStbFilter::Triangle;
    case rfBSpline:
      return TStbFilter::CubicBSpline;
    case rfMitchell:
      return TStbFilter::Mitchell;
    default:
      return TStbFilter::Lanczos3;
  }
}

void RunStb(TCase& C) {
  const TBitmap& source = C.Picture->Bitmap;
  if (!StbResize(C.Picture->Packed.data(), source.Width(), source.Height(), C.StbDest.data(), C.Width, C.Height,
                 C.StbFilter))
    throw std::runtime_error("stb_image_resize2 refused a case");
}

bool useWallClock = false;

// Seconds on this thread's CPU clock (or the wall clock): on a shared
// machine the time that other processes take the core away is not counted.
double Now() {
  if (useWallClock) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <typename Run>
double TimeBatch(TCase& C, int Batch, Run R) {
  const double start = Now();
  for (int i = 0; i < Batch; ++i) R(C);
  return (Now() - start) / Batch;
}

// Calls enough for about 4 ms, from one warm-up call.
template <typename Run>
int BatchFor(TCase& C, Run R) {
  const double once = TimeBatch(C, 1, R);
  return std::clamp(static_cast<int>(0.004 / std::max(once, 1e-7)), 1, 10000);
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const std::size_t n = V.size();
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

double Best(const std::vector<double>& V) { return *std::min_element(V.begin(), V.end()); }

std::string Milliseconds(double Seconds) {
  char text[32];
  std::snprintf(text, sizeof text, Seconds < 0.001 ? "%.3f" : "%.2f", Seconds * 1e3);
  return text;
}

const char* StbFilterName(TStbFilter Filter) {
  static const char* const names[] = {"box", "triangle", "cubicbspline", "catmullrom", "mitchell", "point", "lanczos3"};
  return names[static_cast<int>(Filter)];
}

// Random sizes: each axis of source and destination drawn apart, evenly
// on a logarithmic scale from 1 to 5000 (so that small and large, up and
// down, all come often), each case with the next filter pair in turn. One
// case at a time (the largest pictures hold 100 MB each), its rounds
// interleaved as above. Returns the smallest theirs/ours of the medians.
double RunRandom(int Count, unsigned Seed, int Rounds, bool Machine) {
  // Our filters with stb's counterparts, and stb's Catmull-Rom beside our
  // Mitchell (the same support: the same work). stb's point sampling has
  // no counterpart: it takes one pixel where every filter here sums many.
  const std::pair<TResampleFilter, TStbFilter> pairs[] = {
      {rfBox, TStbFilter::Box},           {rfTriangle, TStbFilter::Triangle}, {rfBSpline, TStbFilter::CubicBSpline},
      {rfMitchell, TStbFilter::Mitchell}, {rfLanczos3, TStbFilter::Lanczos3}, {rfMitchell, TStbFilter::CatmullRom}};
  std::mt19937 random(Seed);
  std::uniform_real_distribution<double> logSize(0.0, std::log(5000.0));
  auto size = [&] { return std::clamp(static_cast<int>(std::lround(std::exp(logSize(random)))), 1, 5000); };
  double worst = 1e30;
  std::string worstName;
  int below = 0;
  if (!Machine)
    std::printf(
        "%d random cases, seed %u, %d rounds each, interleaved, single-threaded, %s time; ms per resize "
        "(median / best)\n\n%-42s %19s %19s %15s\n",
        Count, Seed, Rounds, useWallClock ? "wall-clock" : "thread CPU", "case", "ours", "stb_image_resize2",
        "theirs/ours");
  for (int i = 0; i < Count; ++i) {
    const int sw = size(), sh = size(), dw = size(), dh = size();
    const auto [filter, stbFilter] = pairs[i % std::size(pairs)];
    TPicture picture;
    bench_images::MakeSmoothPicture(picture.Bitmap, sw, sh);
    Pack(picture);
    TCase c;
    c.Picture = &picture;
    c.Width = dw;
    c.Height = dh;
    c.Filter = filter;
    c.StbFilter = stbFilter;
    c.Dest.SetPixelFormat(Graphics::pf32bit);
    c.Dest.SetSize(dw, dh);
    c.StbDest.resize(static_cast<std::size_t>(dw) * dh * 4);
    c.OursBatch = BatchFor(c, RunOurs);
    c.StbBatch = BatchFor(c, RunStb);
    for (int round = 0; round < Rounds; ++round) {
      if (round % 2 == 0) c.Ours.push_back(TimeBatch(c, c.OursBatch, RunOurs));
      c.Stb.push_back(TimeBatch(c, c.StbBatch, RunStb));
      if (round % 2 != 0) c.Ours.push_back(TimeBatch(c, c.OursBatch, RunOurs));
    }
    const double om = Median(c.Ours), sm = Median(c.Stb), ob = Best(c.Ours), sb = Best(c.Stb);
    const std::string name = std::to_string(sw) + "x" + std::to_string(sh) + " to " + std::to_string(dw) + "x" +
                             std::to_string(dh) + " " + ResampleFilterName(filter) + "/" + StbFilterName(stbFilter);
    if (sm / om < worst) {
      worst = sm / om;
      worstName = name;
    }
    below += sm / om < 1.0;
    if (Machine)
      std::printf("%s %s %dx%d %dx%d %.6g %.6g %.6g %.6g\n", ResampleFilterName(filter), StbFilterName(stbFilter), sw,
                  sh, dw, dh, ob, sb, om, sm);
    else
      std::printf("%-42s %9s / %7s %9s / %7s %6.2fx / %.2fx\n", name.c_str(), Milliseconds(om).c_str(),
                  Milliseconds(ob).c_str(), Milliseconds(sm).c_str(), Milliseconds(sb).c_str(), sm / om, sb / ob);
    std::fflush(stdout);
  }
  if (!Machine)
    std::printf("\nworst theirs/ours (medians): %.2fx, %s; %d of %d cases below 1 (goal: none)\n", worst,
                worstName.c_str(), below, Count);
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    std::fprintf(stderr, "resample_versus: stb_image_resize2 is built for AVX2 and FMA, which this CPU lacks\n");
    return 2;
  }
  int rounds = 21, randomCount = 0;
  unsigned seed = 1;
  bool machine = false;
  std::string input;
  std::vector<std::string> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--machine")
      machine = true;
    else if (arg == "--wall")
      useWallClock = true;
    else if (arg == "--random" && i + 1 < argc)
      randomCount = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--seed" && i + 1 < argc)
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (arg == "--input" && i + 1 < argc)
      input = argv[++i];
    else if (!arg.empty() && arg[0] != '-')
      jobs.push_back(arg);
    else {
      std::fprintf(
          stderr,
          "usage: resample_versus [--rounds N] [--wall] [--machine] [--input IN.bmp FILTER:WIDTHxHEIGHT... | --random "
          "N [--seed S]]\n");
      return 2;
    }
  }
  try {
    if (randomCount > 0) {
      if (!input.empty() || !jobs.empty()) throw std::runtime_error("--random takes no --input nor sizes");
      RunRandom(randomCount, seed, rounds, machine);
      return 0;
    }
    // (Deques: a bitmap does not move.)
    std::deque<TPicture> pictures(input.empty() ? 2 : 1);
    std::deque<TCase> cases;
    auto add = [&cases](TPicture& P, int W, int H, TResampleFilter F) {
      TCase& c = cases.emplace_back();
      c.Picture = &P;
      c.Width = W;
      c.Height = H;
      c.Filter = F;
      c.StbFilter = StbCounterpart(F, P.Bitmap.Width(), W);
    };
    if (input.empty()) {
      if (!jobs.empty()) throw std::runtime_error("sizes are given with --input only");
      TPicture &big = pictures[0], &form = pictures[1];
      big.Name = "2560x1600";
      bench_images::MakeSmoothPicture(big.Bitmap, 2560, 1600);
      form.Name = "261x114";
      bench_images::MakeSmoothPicture(form.Bitmap, 261, 114);
      for (TResampleFilter f : {rfLanczos3, rfTriangle})
        for (auto [w, h] : {std::pair{320, 200}, {1280, 800}, {5120, 3200}}) add(big, w, h, f);
      add(form, 260, 127, rfAuto);
      for (TResampleFilter f : {rfLanczos3, rfTriangle})
        for (auto [w, h] : {std::pair{33, 14}, {130, 57}, {522, 228}}) add(form, w, h, f);
    } else {
      pictures[0].Name = input;
      Graphics::LoadBmpFile(pictures[0].Bitmap, input);
      pictures[0].Bitmap.SetPixelFormat(Graphics::pf32bit);
      for (const std::string& job : jobs) {
        const auto colon = job.find(':'), times = job.find('x', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || times == std::string::npos)
          throw std::runtime_error("bad job \"" + job + "\"");
        add(pictures[0], std::stoi(job.substr(colon + 1, times - colon - 1)), std::stoi(job.substr(times + 1)),
            ResampleFilterByName(job.substr(0, colon)));
      }
    }
    for (TPicture& p : pictures) Pack(p);
    for (TCase& c : cases) {
      c.Dest.SetPixelFormat(Graphics::pf32bit);
      c.Dest.SetSize(c.Width, c.Height);
      c.StbDest.resize(static_cast<std::size_t>(c.Width) * c.Height * 4);
      c.OursBatch = BatchFor(c, RunOurs);
      c.StbBatch = BatchFor(c, RunStb);
    }

    for (int round = 0; round < rounds; ++round)
      for (TCase& c : cases) {
        if (round % 2 == 0) {
          c.Ours.push_back(TimeBatch(c, c.OursBatch, RunOurs));
          c.Stb.push_back(TimeBatch(c, c.StbBatch, RunStb));
        } else {
          c.Stb.push_back(TimeBatch(c, c.StbBatch, RunStb));
          c.Ours.push_back(TimeBatch(c, c.OursBatch, RunOurs));
        }
      }

    if (!machine) {
      std::printf("%d rounds, interleaved, single-threaded, %s time; ms per resize (median / best)\n\n", rounds,
                  useWallClock ? "wall-clock" : "thread CPU");
      std::printf("%-30s %19s %19s %15s\n", "case", "ours", "stb_image_resize2", "theirs/ours");
    }
    double worst = 1e30;
    for (TCase& c : cases) {
      const double om = Median(c.Ours), sm = Median(c.Stb), ob = Best(c.Ours), sb = Best(c.Stb);
      worst = std::min(worst, sm / om);
      if (machine) {
        std::printf("%s %dx%d %.6g %.6g %.6g %.6g\n", ResampleFilterName(c.Filter), c.Width, c.Height, ob, sb, om, sm);
        continue;
      }
      const std::string name = c.Picture->Name + " to " + std::to_string(c.Width) + "x" + std::to_string(c.Height) +
                               " " + ResampleFilterName(c.Filter);
      std::printf("%-30s %9s / %7s %9s / %7s %6.2fx / %.2fx\n", name.c_str(), Milliseconds(om).c_str(),
                  Milliseconds(ob).c_str(), Milliseconds(sm).c_str(), Milliseconds(sb).c_str(), sm / om, sb / ob);
    }
    if (!machine) std::printf("\nsmallest theirs/ours (medians): %.2fx (goal: at least 1)\n", worst);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "resample_versus: %s\n", e.what());
    return 2;
  }
  return 0;
}
