// StartupTrace.h - with LUCENTA_TRACE_STARTUP=1 in the environment, marks on
// stderr the moments start-up passes through, as
//   lucenta-trace <CLOCK_MONOTONIC nanoseconds> <what>
// so that a launcher reading the same clock can tell where the time went.
// Without the variable nothing is written. With LUCENTA_TRACE_STOP=<what>
// as well, the process stops itself (SIGSTOP) at the first mark that begins
// with <what>: a test can then change the world at exactly that point (end
// the X server, say) and let the program go on (SIGCONT).
#pragma once

#include <string_view>

namespace Platform::StartupTrace {

void Mark(std::string_view What);

}  // namespace Platform::StartupTrace
