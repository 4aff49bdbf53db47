// kernel_sine_check - Sinc and Lanczos3Filter against the kernels worked out
// with the C library's long double sine, for every float argument that the
// table builder can pass (|x| < 3; Sinc also gets x/3).
//
//   kernel_sine_check [--every N] [--threads T]
//
// Without --every, every float from 0 to 3 is checked (about 1.08e9 of them,
// two library sines each: minutes per core). --every N checks every N-th
// float of that range plus every float within 2^14 of 0, 1, 2 and 3, where
// the sines are near 0 or the argument is tiny. For each x: Sinc(x) against
// the library's; Lanczos3Filter(x) and Lanczos3Filter(-x) against the
// library's value at x, and Lanczos3Filters (the table builder's way, four
// arguments at a time) for x and -x, beside the argument checked before it
// on the thread, in every lane of a vector. Exits 1 on the first few
// differences it prints. With LUCENTA_SIMD=plain, Lanczos3Filters takes its
// build for any x86-64 processor.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/UBmpTools.h"

namespace {

using Real = long double;

constexpr Real kPi = 3.14159265358979323846264338327950288L;

float ToSingle(Real V) { return static_cast<float>(V); }

// The kernels with the library's long double sine.
float LibrarySinc(float X) {
  const float y = ToSingle(kPi * X);
  if (y == 0.0f) return 1.0f;
  return ToSingle(std::sin(static_cast<Real>(y)) / y);
}

float LibraryLanczos3(float X) {
  const float a = std::fabs(X);
  if (a >= 3.0f) return 0.0f;
  const float s1 = LibrarySinc(a);
  const float s2 = LibrarySinc(ToSingle(a / 3.0L));
  return ToSingle(static_cast<Real>(s2) * s1);
}

std::uint32_t Bits(float F) {
  std::uint32_t b;
  std::memcpy(&b, &F, sizeof b);
  return b;
}

float FromBits(std::uint32_t B) {
  float f;
  std::memcpy(&f, &B, sizeof f);
  return f;
}

bool Same(float A, float B) { return Bits(A) == Bits(B); }

std::atomic<long long> faults{0};
std::atomic<long long> checked{0};

void Report(const char* What, float X, float Got, float Want) {
  if (++faults <= 20) std::printf("%s(%a) = %a (%.9g), library sine gives %a (%.9g)\n", What, X, Got, Got, Want, Want);
}

void Check(std::uint32_t B) {
  const float x = FromBits(B);
  const float sinc = UBmpTools::Sinc(x), wantSinc = LibrarySinc(x);
  if (!Same(sinc, wantSinc)) Report("Sinc", x, sinc, wantSinc);
  const float want = LibraryLanczos3(x);
  const float plus = UBmpTools::Lanczos3Filter(x), minus = UBmpTools::Lanczos3Filter(-x);
  if (!Same(plus, want)) Report("Lanczos3Filter", x, plus, want);
  if (!Same(minus, want)) Report("Lanczos3Filter", -x, minus, want);
  // Lanczos3Filters works four arguments to a vector and pads the last
  // ones: x and -x in the first and last lane of a vector and in a padded
  // one, the argument before them in the two middle lanes.
  thread_local float previous = 0.0f, previousWant = 1.0f;
  const float batch[5] = {x, -previous, previous, -x, x};
  float values[5];
  UBmpTools::Lanczos3Filters(batch, values, 5);
  for (int k = 0; k < 5; ++k) {
    const float expected = k == 1 || k == 2 ? previousWant : want;
    if (!Same(values[k], expected)) Report("Lanczos3Filters", batch[k], values[k], expected);
  }
  previous = x;
  previousWant = want;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t every = 1;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--every" && i + 1 < argc)
      every = static_cast<std::uint32_t>(std::max(1L, std::atol(argv[++i])));
    else if (arg == "--threads" && i + 1 < argc)
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    else {
      std::fprintf(stderr, "usage: kernel_sine_check [--every N] [--threads T]\n");
      return 2;
    }
  }
  const std::uint32_t last = Bits(3.0f);
  // Every float from 0 to 3 is one of the bit patterns 0..last.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;  // [from, to], stepping by 1
  if (every > 1) {
    constexpr std::uint32_t kWindow = 1u << 14;
    windows.push_back({0, kWindow});
    for (float f : {1.0f, 2.0f, 3.0f}) windows.push_back({Bits(f) - kWindow, std::min(Bits(f) + kWindow, last)});
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([=] {
      long long count = 0;
      // Thread t takes every threads-th step of the sweep and every
      // threads-th float of each window.
      for (std::uint64_t b = static_cast<std::uint64_t>(t) * every; b <= last;
           b += static_cast<std::uint64_t>(threads) * every, ++count)
        Check(static_cast<std::uint32_t>(b));
      for (const auto& [from, to] : windows)
        for (std::uint64_t b = from + t; b <= to; b += threads, ++count) Check(static_cast<std::uint32_t>(b));
      checked += count;
    });
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld arguments from 0 to 3 (%s), %lld differences, %.1f s on %u threads\n", checked.load(),
              every == 1 ? "every float" : ("every " + std::to_string(every) + "th float and near 0, 1, 2, 3").c_str(),
              faults.load(), seconds, threads);
  return faults == 0 ? 0 : 1;
}
