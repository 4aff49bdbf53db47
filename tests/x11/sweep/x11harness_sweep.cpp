// Cleanup step after the X tests: kills every process that still carries
// this build's X11TEST_TAG (an Xvfb, a compositor or a program under test
// that a crashed test left behind) and fails if there was any, so the leak
// is reported instead of silently piling up.
//
//   x11harness_sweep [TAG]      (default: $X11TEST_TAG, else "x11test")

#include "StrayProcesses.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string tag = argc > 1 ? argv[1] : x11test::currentTag();
  const auto stray = x11test::findTaggedProcesses(tag);
  for (pid_t pid : stray) {
    std::printf("stray process %d: %s\n", static_cast<int>(pid), x11test::processCommandLine(pid).c_str());
    kill(pid, SIGKILL);
  }
  if (stray.empty()) {
    std::printf("no stray processes tagged %s\n", tag.c_str());
    return 0;
  }
  std::printf("killed %zu stray process(es) tagged %s\n", stray.size(), tag.c_str());
  return 1;
}
