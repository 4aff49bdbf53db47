// Google Benchmark figures for the toolkit's hot routines.
//
// Resample*: source megapixels per second are reported as "src_MP/s".
// Mask/blend: compare each with the BM_Copy baselines (see there).
// On a busy machine run with --benchmark_repetitions=N and read the "_min"
// rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "toolkit/PixelOps.h"
#include "toolkit/UBmpTools.h"

namespace {

using Graphics::TBitmap;
using namespace UBmpTools;

constexpr int kBigWidth = 2560, kBigHeight = 1600;
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr TColor kKey = 0x100010;

// With --benchmark_repetitions, the fastest repetition too: on a shared
// machine it is the figure least disturbed by other work.
double Fastest(const std::vector<double>& Values) { return *std::min_element(Values.begin(), Values.end()); }

void SetSourceRate(benchmark::State& State, int Width, int Height) {
  State.counters["src_MP/s"] =
      benchmark::Counter(Width * static_cast<double>(Height) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void ResampleTo(benchmark::State& State, TBitmap& Source, int Width, int Height, TResampleFilter Filter) {
  TBitmap dest;
  dest.SetPixelFormat(Graphics::pf32bit);
  dest.SetSize(Width, Height);
  for (auto _ : State) {
    ResampleBitmap(Source, dest, nullptr, Filter);
    benchmark::DoNotOptimize(dest.Scanline(0));
    benchmark::ClobberMemory();
  }
  SetSourceRate(State, Source.Width(), Source.Height());
}

// The form's own picture: 261 x 114 to 260 x 127.
void BM_ResampleForm(benchmark::State& State) {
  TBitmap source;
  bench_images::MakeSmoothPicture(source, 261, 114);
  ResampleTo(State, source, 260, 127, rfAuto);
}
BENCHMARK(BM_ResampleForm)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);

void BM_Resample2560x1600(benchmark::State& State) {
  static TBitmap source;
  if (source.Empty()) bench_images::MakeSmoothPicture(source, kBigWidth, kBigHeight);
  const auto filter = static_cast<TResampleFilter>(State.range(2));
  State.SetLabel(std::to_string(State.range(0)) + "x" + std::to_string(State.range(1)) + " " +
                 ResampleFilterName(filter));
  ResampleTo(State, source, static_cast<int>(State.range(0)), static_cast<int>(State.range(1)), filter);
}
BENCHMARK(BM_Resample2560x1600)
    ->ArgNames({"w", "h", "filter"})
    ->ArgsProduct({{320}, {200}, {rfLanczos3, rfTriangle}})
    ->ArgsProduct({{1280}, {800}, {rfLanczos3, rfTriangle}})
    ->ArgsProduct({{5120}, {3200}, {rfLanczos3, rfTriangle}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

// Both axes' tables of the large cases.
void BM_BuildMappingTable(benchmark::State& State) {
  const int dest = static_cast<int>(State.range(0)), source = static_cast<int>(State.range(1));
  const auto filter = static_cast<TResampleFilter>(State.range(2));
  State.SetLabel(std::to_string(source) + " to " + std::to_string(dest) + " " + ResampleFilterName(filter));
  TMappingTable table;
  for (auto _ : State) {
    BuildMappingTable(dest, source, filter, table);
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_BuildMappingTable)
    ->ArgNames({"dest", "src", "filter"})
    ->ArgsProduct({{320}, {kBigWidth}, {rfLanczos3, rfTriangle}})
    ->ArgsProduct({{200}, {kBigHeight}, {rfLanczos3, rfTriangle}})
    ->ArgsProduct({{1280}, {kBigWidth}, {rfLanczos3, rfTriangle}})
    ->ArgsProduct({{800}, {kBigHeight}, {rfLanczos3, rfTriangle}})
    ->ArgsProduct({{5120}, {kBigWidth}, {rfLanczos3, rfTriangle}})
    ->ArgsProduct({{3200}, {kBigHeight}, {rfLanczos3, rfTriangle}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

void ReportMix(benchmark::State& State, const bench_images::TAlphaMix& Mix) {
  State.counters["clear_%"] = 100 * Mix.Clear;
  State.counters["opaque_%"] = 100 * Mix.Opaque;
  State.counters["partial_%"] = 100 * Mix.Partial;
}

// Each run starts from the untouched picture, so the key colour is really
// written (restoring it is not timed). listened:1 puts a change listener on
// the mask, which makes the routine copy and convert it as a listener would
// see; without one it builds the mask directly.
void BM_BuildAlphaMask(benchmark::State& State) {
  TBitmap pristine, source, mask;
  ReportMix(State, bench_images::MakePanelPicture(pristine, kScreenWidth, kScreenHeight));
  source.Assign(pristine);
  int changes = 0;
  if (State.range(0)) mask.OnChange = [&changes] { ++changes; };
  for (auto _ : State) {
    State.PauseTiming();
    for (int y = 0; y < kScreenHeight; ++y)
      std::memcpy(source.Scanline(y), pristine.Scanline(y), static_cast<std::size_t>(source.RowBytes()));
    State.ResumeTiming();
    BuildAlphaMask(source, mask, kKey);
    benchmark::DoNotOptimize(mask.Scanline(0));
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(changes);
  State.SetBytesProcessed(State.iterations() * kScreenWidth * kScreenHeight * 4);
}
BENCHMARK(BM_BuildAlphaMask)
    ->ArgName("listened")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

// The picture at (Top, Left) over a desktop of the screen's size; an offset
// puts part of it beyond the desktop's edges.
void BM_BlendOverBackground(benchmark::State& State) {
  const int top = static_cast<int>(State.range(0)), left = static_cast<int>(State.range(1));
  TBitmap source, mask, background, dest;
  ReportMix(State, bench_images::MakePanelPicture(source, kScreenWidth, kScreenHeight));
  BuildAlphaMask(source, mask, kKey);
  bench_images::MakeDesktop(background, kScreenWidth, kScreenHeight);
  TFixedDesktop desktop(kScreenWidth, kScreenHeight);
  for (auto _ : State) {
    BlendOverBackground(dest, source, &background, &mask, top, left, kKey, desktop);
    benchmark::DoNotOptimize(dest.Scanline(0));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * kScreenWidth * kScreenHeight * 3);
}
BENCHMARK(BM_BlendOverBackground)
    ->ArgNames({"top", "left"})
    ->Args({0, 0})
    ->Args({40, -150})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

// A screen-sized bitmap from one format into another and back, in place
// where the pixels narrow (32 to 24 bits: the packing every screen capture
// and every mask goes through) and into a new image where they widen.
void BM_ConvertFormat(benchmark::State& State) {
  const auto from = static_cast<Graphics::TPixelFormat>(State.range(0));
  const auto to = static_cast<Graphics::TPixelFormat>(State.range(1));
  TBitmap pristine, bitmap;
  bench_images::MakeDesktop(pristine, kScreenWidth, kScreenHeight);
  pristine.SetPixelFormat(from);
  for (auto _ : State) {
    State.PauseTiming();
    bitmap.Assign(pristine);
    State.ResumeTiming();
    bitmap.SetPixelFormat(to);
    benchmark::DoNotOptimize(bitmap.Scanline(0));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * kScreenWidth * kScreenHeight * Graphics::BytesPerPixel(from));
}
BENCHMARK(BM_ConvertFormat)
    ->ArgNames({"from", "to"})
    ->Args({Graphics::pf32bit, Graphics::pf24bit})
    ->Args({Graphics::pf24bit, Graphics::pf32bit})
    ->Args({Graphics::pfDevice, Graphics::pf32bit})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

// The layered picture of the screen's size premultiplied by its 24-bit mask.
void BM_PremultiplyByMask(benchmark::State& State) {
  TBitmap pristine, picture, mask;
  ReportMix(State, bench_images::MakePanelPicture(pristine, kScreenWidth, kScreenHeight));
  picture.Assign(pristine);
  BuildAlphaMask(picture, mask, kKey);
  for (auto _ : State) {
    State.PauseTiming();
    picture.Assign(pristine);
    State.ResumeTiming();
    PixelOps::PremultiplyByMask(picture, mask);
    benchmark::DoNotOptimize(picture.Scanline(0));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * kScreenWidth * kScreenHeight * 4);
}
BENCHMARK(BM_PremultiplyByMask)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);

// memcpy of Pictures pictures of the screen's size at BytesPerPixel: the
// yardstick for the mask and the blend. (1, 4): the picture the mask builder
// reads; (1, 3): the picture the blend writes; (3, 3): the picture, mask and
// background the blend reads.
void BM_Copy(benchmark::State& State) {
  const int pictures = static_cast<int>(State.range(0));
  const std::size_t bytes = static_cast<std::size_t>(kScreenWidth) * kScreenHeight * State.range(1);
  std::vector<std::vector<std::uint8_t>> from(pictures, std::vector<std::uint8_t>(bytes)), to = from;
  std::mt19937 random(13);
  for (auto& picture : from)
    for (auto& b : picture) b = static_cast<std::uint8_t>(random());
  for (auto _ : State) {
    for (int i = 0; i < pictures; ++i) std::memcpy(to[i].data(), from[i].data(), bytes);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * pictures * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Copy)
    ->ArgNames({"pictures", "bytes_per_pixel"})
    ->Args({1, 4})
    ->Args({1, 3})
    ->Args({3, 3})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
