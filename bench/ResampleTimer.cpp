// resample_timer - times ResampleBitmap alone, for bench/compare.py.
//
//   resample_timer IN.bmp REPEATS FILTER:WIDTHxHEIGHT...
//
// Loads IN.bmp once; for each job resamples REPEATS times into a bitmap of
// that size and prints "FILTER WIDTHxHEIGHT BEST_SECONDS" (the fastest run).
// Writing the result is not timed, as the other tools' encoders are not
// either where they run in-process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "toolkit/BmpFile.h"
#include "toolkit/UBmpTools.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: resample_timer IN.bmp REPEATS FILTER:WIDTHxHEIGHT...\n");
    return 2;
  }
  using namespace UBmpTools;
  try {
    Graphics::TBitmap source;
    Graphics::LoadBmpFile(source, argv[1]);
    const int repeats = std::max(1, std::atoi(argv[2]));
    for (int i = 3; i < argc; ++i) {
      const std::string job = argv[i];
      const auto colon = job.find(':'), times = job.find('x');
      if (colon == std::string::npos || times == std::string::npos) throw std::runtime_error("bad job \"" + job + "\"");
      const int width = std::stoi(job.substr(colon + 1, times - colon - 1));
      const int height = std::stoi(job.substr(times + 1));
      Graphics::TBitmap dest;
      dest.SetPixelFormat(Graphics::pf32bit);
      dest.SetSize(width, height);
      double best = 1e30;
      for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        ResampleBitmap(source, dest, nullptr, ResampleFilterByName(job.substr(0, colon)));
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
      }
      std::printf("%s %dx%d %.6f\n", job.substr(0, colon).c_str(), width, height, best);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "resample_timer: %s\n", e.what());
    return 2;
  }
  return 0;
}
