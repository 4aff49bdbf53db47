// resample_costs - measures the constants of the resampler's cost model
// (kColumnSumsFirstCosts, kRowsFirstCosts in toolkit/Resample.cpp).
//
//   resample_costs [--cases N] [--seed S] [--rounds R] [--check]
//
// Times every way through the AVX2 loops (column sums first; filtered rows
// first over whole rows and in strips) on the benchmarks' fixed cases and
// on N random size pairs (each axis of source and destination drawn
// apart, evenly on a logarithmic scale from 1 to 5000, every filter in
// turn), the best of R rounds each, in the thread's CPU time, and the time
// to build the tables (which every way spends alike). It fits each way's
// constants to the work counts that the resampler derives from the tables
// (PassOrderWork): least squares on the error relative to the whole call,
// no constant below 0. It prints them, then how far
// the way the model chooses falls behind the fastest one, with the
// constants just fitted and with those compiled in (--check: those only,
// no fit).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "ResampleOrder.h"
#include "toolkit/PixelLoops.h"

namespace {

using namespace UBmpTools;
using Graphics::TBitmap;

double Now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct TSample {
  std::string Name;
  TOrderWork Work;
  double Tables;               // seconds to build the tables, which every way spends alike
  double Sums, Whole, Strips;  // seconds, tables included
};

template <typename Run>
double BestOf(int Rounds, Run R) {
  const double start = Now();
  R();
  const double once = Now() - start;
  const int batch = std::clamp(static_cast<int>(0.002 / std::max(once, 1e-7)), 1, 2000);
  double best = once;
  for (int r = 0; r < Rounds; ++r) {
    const double t0 = Now();
    for (int i = 0; i < batch; ++i) R();
    best = std::min(best, (Now() - t0) / batch);
  }
  return best;
}

struct TRow {
  TWork Work;
  double Loops, Total;  // seconds: the way's loops (the tables left out), the whole call
};

// Non-negative least squares on the error relative to the whole call:
// minimises the sum of ((Work . C - Loops) / Total)^2 over C >= 0, by
// coordinate descent on the normal equations.
TWork Fit(const std::vector<TRow>& Rows) {
  double h[kWorkTerms][kWorkTerms] = {}, g[kWorkTerms] = {};
  for (const TRow& r : Rows)
    for (int i = 0; i < kWorkTerms; ++i) {
      const double a = r.Work[i] / r.Total;
      g[i] += a * r.Loops / r.Total;
      for (int j = 0; j < kWorkTerms; ++j) h[i][j] += a * r.Work[j] / r.Total;
    }
  TWork c{};
  for (int sweep = 0; sweep < 20000; ++sweep)
    for (int i = 0; i < kWorkTerms; ++i) {
      if (h[i][i] <= 0) continue;
      double grad = -g[i];
      for (int j = 0; j < kWorkTerms; ++j) grad += h[i][j] * c[j];
      c[i] = std::max(0.0, c[i] - grad / h[i][i]);
    }
  return c;
}

double Cost(const TWork& W, const TWork& C) {
  double sum = 0;
  for (int k = 0; k < kWorkTerms; ++k) sum += W[k] * C[k];
  return sum;
}

// How far the model's choice falls behind the fastest way: the worst and
// the mean of chosen / fastest, and the case of the worst.
void Judge(const std::vector<TSample>& Samples, const TWork& Sums, const TWork& Rows, const char* Title) {
  double worst = 1, total = 0;
  std::string worstName;
  for (const TSample& s : Samples) {
    const double a = Cost(s.Work.ColumnSumsFirst, Sums), b = Cost(s.Work.RowsFirstWhole, Rows),
                 c = Cost(s.Work.RowsFirstStrips, Rows);
    const double chosen = a <= std::min(b, c) ? s.Sums : (b <= c ? s.Whole : s.Strips);
    const double ratio = chosen / std::min({s.Sums, s.Whole, s.Strips});
    total += ratio;
    if (ratio > 1.25)
      std::printf("  %-36s %.3g ms chosen, fastest %.3g ms (sums %.3g, whole rows %.3g, strips %.3g)\n", s.Name.c_str(),
                  chosen * 1e3, std::min({s.Sums, s.Whole, s.Strips}) * 1e3, s.Sums * 1e3, s.Whole * 1e3,
                  s.Strips * 1e3);
    if (ratio > worst) {
      worst = ratio;
      worstName = s.Name;
    }
  }
  std::printf("%s: chosen / fastest way, mean %.3f, worst %.2f (%s)\n", Title, total / Samples.size(), worst,
              worstName.c_str());
}

void Print(const char* Name, const TWork& C) {
  std::printf("const TWork %s = {", Name);
  for (int k = 0; k < kWorkTerms; ++k) std::printf(k ? ", %.3g" : "%.3g", C[k] * 1e9);
  std::printf("};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (PixelLoops::PixelLoopPath() != PixelLoops::TPixelLoopPath::Avx2) {
    std::fprintf(stderr, "resample_costs: the cost model is that of the AVX2 loops, which this run does not take\n");
    return 2;
  }
  int cases = 150, rounds = 3;
  unsigned seed = 7;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cases" && i + 1 < argc)
      cases = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--seed" && i + 1 < argc)
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--check")
      check = true;
    else {
      std::fprintf(stderr, "usage: resample_costs [--cases N] [--seed S] [--rounds R] [--check]\n");
      return 2;
    }
  }
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> logSize(0.0, std::log(5000.0));
  auto size = [&] { return std::clamp(static_cast<int>(std::lround(std::exp(logSize(random)))), 1, 5000); };
  const TResampleFilter filters[] = {rfBox, rfTriangle, rfBSpline, rfLanczos3, rfMitchell};
  // The published cases first (large pictures, where the source comes from
  // memory), then the random ones.
  struct TSizes {
    int sw, sh, dw, dh;
    TResampleFilter filter;
  };
  std::vector<TSizes> all;
  for (TResampleFilter f : {rfLanczos3, rfTriangle})
    for (auto [w, h] : {std::pair{320, 200}, {1280, 800}, {5120, 3200}}) all.push_back({2560, 1600, w, h, f});
  for (TResampleFilter f : {rfLanczos3, rfTriangle})
    for (auto [w, h] : {std::pair{33, 14}, {130, 57}, {522, 228}}) all.push_back({261, 114, w, h, f});
  for (int i = 0; i < cases; ++i) {
    const int sw = size(), sh = size(), dw = size(), dh = size();
    all.push_back({sw, sh, dw, dh, filters[i % 5]});
  }
  std::vector<TSample> samples;
  for (const auto& [sw, sh, dw, dh, filter] : all) {
    TSample s;
    s.Name = std::to_string(sw) + "x" + std::to_string(sh) + " to " + std::to_string(dw) + "x" + std::to_string(dh) +
             " filter " + std::to_string(static_cast<int>(filter));
    TBitmap source, dest;
    bench_images::MakeSmoothPicture(source, sw, sh);
    dest.SetPixelFormat(Graphics::pf32bit);
    dest.SetSize(dw, dh);
    s.Tables = BestOf(rounds, [&] { PassOrderWork(sw, sh, dw, dh, filter, s.Work); });
    auto way = [&](TPassOrder Order) {
      return BestOf(rounds, [&] { ResampleBitmapInOrder(source, dest, nullptr, filter, Order); });
    };
    s.Sums = way(TPassOrder::ColumnSumsFirst);
    s.Whole = way(TPassOrder::RowsFirstWhole);
    s.Strips = way(TPassOrder::RowsFirstStrips);
    std::fprintf(stderr, "%-36s sums %.4g ms, whole rows %.4g ms, strips %.4g ms\n", s.Name.c_str(), s.Sums * 1e3,
                 s.Whole * 1e3, s.Strips * 1e3);
    samples.push_back(s);
  }
  if (!check) {
    std::vector<TRow> sums, rows;
    for (const TSample& s : samples) {
      sums.push_back({s.Work.ColumnSumsFirst, s.Sums - s.Tables, s.Sums});
      rows.push_back({s.Work.RowsFirstWhole, s.Whole - s.Tables, s.Whole});
      rows.push_back({s.Work.RowsFirstStrips, s.Strips - s.Tables, s.Strips});
    }
    const TWork a = Fit(sums), b = Fit(rows);
    Print("kColumnSumsFirstCosts", a);
    Print("kRowsFirstCosts", b);
    Judge(samples, a, b, "fitted constants");
  }
  TWork a = kColumnSumsFirstCosts, b = kRowsFirstCosts;
  for (double& c : a) c *= 1e-9;
  for (double& c : b) c *= 1e-9;
  Judge(samples, a, b, "compiled-in constants");
  return 0;
}
