/*
 * Writes time-stamped start-up marks to stderr and can stop the process at a chosen one. Both
 * environment variables are read once, at first use, so later changes to them have no effect.
 */
#include "StartupTrace.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Platform::StartupTrace {

namespace {

bool Enabled() {
  static const bool On = [] {
    const char* Value = std::getenv("LUCENTA_TRACE_STARTUP");
    return Value && std::strcmp(Value, "1") == 0;
  }();
  return On;
}

void StopIfAsked(std::string_view What) {
  static const char* const StopAt = std::getenv("LUCENTA_TRACE_STOP");
  static bool Stopped = false;
  // A prefix match: "form" stops at "form shown"; substr clamps, so a shorter mark is no error.
  if (!StopAt || Stopped || What.substr(0, std::strlen(StopAt)) != StopAt) return;
  Stopped = true;
  std::raise(SIGSTOP);
}

}  // namespace

void Mark(std::string_view What) {
  if (!Enabled()) return;
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  const long long Nanoseconds = static_cast<long long>(Now.tv_sec) * 1000000000LL + Now.tv_nsec;
  std::fprintf(stderr, "lucenta-trace %lld %.*s\n", Nanoseconds, static_cast<int>(What.size()), What.data());
  // Comes after the line is written, so a launcher sees the mark before the process stops.
  StopIfAsked(What);
}

}  // namespace Platform::StartupTrace
