// Figures of the snapshot presentation on a private 1920x1080 Xvfb without a
// compositor (not a test; prints what it measured):
//   - from the release that ends a drag to the new composite on screen
//     (median of several drags), split at the moment the composite starts
//     (the form is raised when it captures the display);
//   - the program's CPU time while nothing happens, and how often its
//     threads woke (ran on a CPU) meanwhile;
//   - the program's CPU time for one refresh: a click elsewhere on the
//     display and the composite after its release, against as long a
//     stretch without (CPU times from schedstat, in nanoseconds).
//
//   snapshot_figures [--drags N] [--idle-seconds S] [--clicks N]
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ExpectedLook.h"
#include "SnapshotScreen.h"

using namespace SnapshotTest;
using namespace x11test;
using Clock = std::chrono::steady_clock;

namespace {

double Milliseconds(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

struct TSummary {
  double Median, Min, Max;
};

TSummary Summarize(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const std::size_t N = Values.size();
  return {N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2, Values.front(), Values.back()};
}

// Of all of a process's threads so far: CPU time in seconds, to the
// nanosecond, and the times they were put on a CPU (the first and the third
// field of each thread's schedstat).
struct TSchedStat {
  double Cpu = 0;
  long long Runs = 0;
};

TSchedStat SchedStat(pid_t Pid) {
  const std::string Tasks = "/proc/" + std::to_string(Pid) + "/task/";
  TSchedStat Total;
  for (const auto& Task : std::filesystem::directory_iterator(Tasks)) {
    std::ifstream Stat(Task.path() / "schedstat");
    long long OnCpu = 0, Waited = 0, Runs = 0;
    if (Stat >> OnCpu >> Waited >> Runs) {
      Total.Cpu += static_cast<double>(OnCpu) / 1e9;
      Total.Runs += Runs;
    }
  }
  return Total;
}

int Argument(int argc, char** argv, const char* Name, int Default) {
  for (int I = 1; I + 1 < argc; ++I)
    if (std::strcmp(argv[I], Name) == 0) return std::atoi(argv[I + 1]);
  return Default;
}

}  // namespace

int main(int argc, char** argv) {
  const int Drags = Argument(argc, argv, "--drags", 9);
  const int IdleSeconds = Argument(argc, argv, "--idle-seconds", 30);
  const int Clicks = Argument(argc, argv, "--clicks", 30);

  TSnapshotScreen Screen({.Width = 1920, .Height = 1080, .ArtifactPrefix = "snapshot-figures"});
  if (!Screen.StartedAndSettled()) {
    std::fprintf(stderr, "the form never appeared or never settled\n");
    Screen.KeepEvidence();
    return 1;
  }

  // Drags of 60 pixels to the right and back; the composite after each must
  // show the background at the new place.
  const TPreparedPicture& Picture = PreparedPicture();
  Point Grip{200, 90};
  while (Picture.AlphaAt(Grip) != 255 || InControl(Grip)) ++Grip.x;
  std::vector<double> ToStart, ToScreen;
  Point Origin = Screen.FormBounds().topLeft();
  for (int I = 0; I < Drags; ++I) {
    const int Step = I % 2 ? -60 : 60;
    const Point From{Origin.x + Grip.x, Origin.y + Grip.y};
    const TExpectedComposite Expected({Origin.x + Step, Origin.y}, Screen.ScreenWidth(), Screen.ScreenHeight());
    Screen.Marker().Arm();
    Screen.Mouse().drag(From, {From.x + Step, From.y});
    const auto Released = Clock::now();
    std::optional<double> Started;
    bool Shown = false;
    while (Clock::now() - Released < std::chrono::seconds(10)) {
      if (!Started && Screen.Marker().FormAbove(Screen.Form())) Started = Milliseconds(Clock::now() - Released);
      if (Screen.FormBounds().topLeft() == Expected.Origin() && Screen.Mismatches(Expected, 1).empty()) {
        Shown = true;
        break;
      }
    }
    const double Elapsed = Milliseconds(Clock::now() - Released);
    if (!Shown) {
      std::fprintf(stderr, "drag %d: the new composite never showed\n", I + 1);
      Screen.KeepEvidence();
      return 1;
    }
    ToScreen.push_back(Elapsed);
    if (Started) ToStart.push_back(*Started);
    std::printf("drag %d: composite started %.1f ms, on screen %.1f ms after the release\n", I + 1,
                Started ? *Started : -1.0, Elapsed);
    Origin = Expected.Origin();
    Screen.Quiet(std::chrono::milliseconds(1000));
  }
  const TSummary OnScreen = Summarize(ToScreen);
  std::printf("release to new composite on screen (1920x1080, %d drags): median %.1f ms (min %.1f, max %.1f)\n", Drags,
              OnScreen.Median, OnScreen.Min, OnScreen.Max);
  if (!ToStart.empty()) {
    const TSummary Start = Summarize(ToStart);
    std::printf("release to the composite's start (form raised): median %.1f ms (min %.1f, max %.1f)\n", Start.Median,
                Start.Min, Start.Max);
  }

  // Idle: no pointer, no key, nothing on screen changes.
  Screen.Quiet(std::chrono::milliseconds(1500));
  Screen.Marker().Arm();
  const pid_t Pid = Screen.Program().pid();
  const TSchedStat Before = SchedStat(Pid);
  const auto IdleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
  const TSchedStat After = SchedStat(Pid);
  const double Cpu = After.Cpu - Before.Cpu;
  const double Wall = std::chrono::duration<double>(Clock::now() - IdleStart).count();
  std::printf(
      "idle: %.3f s CPU in %.1f s = %.3f s per minute = %.2f%% of one core; %lld wake-ups = %.1f per second%s\n", Cpu,
      Wall, Cpu * 60 / Wall, 100 * Cpu / Wall, After.Runs - Before.Runs,
      static_cast<double>(After.Runs - Before.Runs) / Wall,
      Screen.Marker().FormAbove(Screen.Form()) ? " (a composite came meanwhile)" : "");

  // Refreshes: windows of equal length, by turns with a click elsewhere and
  // without, the marker raised above the form at the start of each; the
  // poll costs both alike, so the difference of their means is what the
  // click and the composite after it cost. The wait for the composite
  // sleeps between looks, so that it keeps neither core busy.
  const Point Elsewhere{Screen.ScreenWidth() - 20, Screen.ScreenHeight() - 20};
  const auto Window = std::chrono::milliseconds(150);
  std::vector<double> WithClick, Without;
  long long RunsWithClick = 0, RunsWithout = 0;
  int Missed = 0;
  for (int I = 0; I < 2 * Clicks; ++I) {
    const bool Click = I % 2 == 0;
    Screen.Marker().Arm();
    const auto Start = Clock::now();
    const TSchedStat WindowStart = SchedStat(Pid);
    if (Click) {
      Screen.Mouse().click(Elsewhere);
      while (!Screen.Marker().FormAbove(Screen.Form()) && Clock::now() - Start < Window)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!Screen.Marker().FormAbove(Screen.Form())) ++Missed;
    }
    std::this_thread::sleep_until(Start + Window);
    const TSchedStat WindowEnd = SchedStat(Pid);
    (Click ? WithClick : Without).push_back((WindowEnd.Cpu - WindowStart.Cpu) * 1e3);
    (Click ? RunsWithClick : RunsWithout) += WindowEnd.Runs - WindowStart.Runs;
  }
  const auto Mean = [](const std::vector<double>& Values) {
    double Sum = 0;
    for (double V : Values) Sum += V;
    return Sum / static_cast<double>(Values.size());
  };
  std::printf(
      "refresh (click elsewhere and composite, %d windows of %lld ms each way): %.3f ms CPU (means %.3f - %.3f; "
      "medians %.3f - %.3f), %.1f wake-ups (%.1f - %.1f)%s\n",
      Clicks, static_cast<long long>(Window.count()), Mean(WithClick) - Mean(Without), Mean(WithClick), Mean(Without),
      Summarize(WithClick).Median, Summarize(Without).Median, static_cast<double>(RunsWithClick - RunsWithout) / Clicks,
      static_cast<double>(RunsWithClick) / Clicks, static_cast<double>(RunsWithout) / Clicks,
      Missed ? (" (" + std::to_string(Missed) + " composites late)").c_str() : "");
  return 0;
}
