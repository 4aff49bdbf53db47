// startup_figures [RUNS] - how long the program takes to show its form and
// how much memory it takes, on a private Xvfb (no compositor).
//
// Each run starts Lucenta12 with LUCENTA_TRACE_STARTUP=1, polls the screen
// until the form's body and its button show (from outside: what a user
// would see), reads the program's own marks from its stderr, reads its peak
// resident memory (VmHWM) just before clicking "EXIT", and waits for it to
// end. Prints every run and the medians. Not a test: figures vary with the
// machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FormGeometry.h"
#include "StartupMarks.h"
#include "X11Harness.h"

using namespace x11test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, like the marks

namespace {

const Rect FormBounds = FormGeometry::MainForm().Bounds;

long PeakResidentKiB(pid_t Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::stol(Line.substr(6));
  return -1;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const std::size_t N = Values.size();
  return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TScratchFolder Scratch("startup-figures");
  XServerOptions Options;
  Options.logDirectory = Scratch.Path();
  XServer Server(Options);
  BackgroundWindow Background(Server.displayName());
  XConnection X(Server.displayName());
  Pointer Mouse(X);

  // Points that show the picture's body and the button once painted.
  const Rect Button = FormGeometry::MainForm().Button;
  const std::vector<Point> Probes{{FormBounds.x + 200, FormBounds.y + 100},
                                  {FormBounds.x + Button.x + 7, FormBounds.y + Button.y + 4}};
  std::map<std::string, std::vector<double>> Series;
  for (int Run = 1; Run <= Runs; ++Run) {
    auto Environment = Server.environment();
    Environment["LUCENTA_TRACE_STARTUP"] = "1";
    const Clock::time_point Start = Clock::now();
    ChildProcess Program({.program = LUCENTA12_PATH,
                          .environment = Environment,
                          .outputDirectory = Scratch.Path(),
                          .name = "run" + std::to_string(Run)});
    const bool Painted = waitUntil(
        [&] {
          for (const Point& P : Probes)
            if (captureRect(X, {P.x, P.y, 1, 1}).at(0, 0) == Background.expectedAt(P)) return false;
          return true;
        },
        10s, 1ms);
    const double SeenMs = std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
    if (!Painted) {
      std::cerr << "run " << Run << ": the form never showed\n";
      return 1;
    }
    std::this_thread::sleep_for(300ms);
    const long PeakKiB = PeakResidentKiB(Program.pid());
    const Point Exit = FormGeometry::MainForm().ExitButton();
    Mouse.click({FormBounds.x + Exit.x, FormBounds.y + Exit.y}, 1, 100ms);
    const auto Status = Program.waitForExit(5s);
    const auto Trace = StartupMarks(Program.readStderr(), Start);

    std::printf("run %d: form on screen after %.1f ms, peak %.1f MiB, exit %s;", Run, SeenMs, PeakKiB / 1024.0,
                Status ? Status->describe().c_str() : "none");
    for (const auto& [What, Ms] : Trace) std::printf(" %s %.1f;", What.c_str(), Ms);
    std::printf("\n");
    Series["form on screen"].push_back(SeenMs);
    Series["peak memory (MiB)"].push_back(PeakKiB / 1024.0);
    for (const auto& [What, Ms] : Trace) Series[What].push_back(Ms);
  }
  std::printf("medians of %d runs (ms from process start unless stated):\n", Runs);
  for (const auto& [What, Values] : Series) std::printf("  %-28s %.1f\n", What.c_str(), Median(Values));
  return 0;
}
