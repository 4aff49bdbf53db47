// StartupMarks.h - the program's start-up trace read back: with
// LUCENTA_TRACE_STARTUP=1 it writes "lucenta-trace <ns> <what>" lines on
// stderr, <ns> on the monotonic clock.
#pragma once

#include <chrono>
#include <map>
#include <sstream>
#include <string>

// What -> milliseconds after Start, for every trace line of Stderr; other
// lines are skipped. Start must be a steady_clock time (CLOCK_MONOTONIC, as
// the marks are).
inline std::map<std::string, double> StartupMarks(const std::string& Stderr,
                                                  std::chrono::steady_clock::time_point Start) {
  std::map<std::string, double> Result;
  std::istringstream Lines(Stderr);
  std::string Line;
  const long long StartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Start.time_since_epoch()).count();
  while (std::getline(Lines, Line)) {
    std::istringstream Words(Line);
    std::string Tag, What;
    long long Ns = 0;
    if (!(Words >> Tag >> Ns) || Tag != "lucenta-trace") continue;
    std::getline(Words >> std::ws, What);
    Result.emplace(What, (Ns - StartNs) / 1e6);
  }
  return Result;
}
