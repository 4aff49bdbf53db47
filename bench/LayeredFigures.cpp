// layered_figures [RUNS] - how fast the layered presentation is, on a
// private Xvfb with xcompmgr. Not a test: the figures vary with the machine.
//
//   start-up      RUNS starts of Lucenta12 (default 5): time from just before
//                 the fork until the screen shows the composited panel (every
//                 pixel outside the controls within +-1) with the main form's
//                 label, button and memo drawn over it; the program's own
//                 LUCENTA_TRACE_STARTUP marks beside it.
//   drag image    what a press costs before the move starts: copying the
//                 picture, OverlayFormSnapshot and ApplyLayeredBitmap at 200,
//                 measured inside a copy of this tool started with
//                 --drag-image on the same server (the form unit linked in).
//   following     a drag driven by a synthetic 1000 Hz pointer (XTEST, one
//                 motion every millisecond, 600 px/s right and 300 px/s down
//                 for one second, released at once at the end): how many
//                 window moves per second the server saw, how far and how long
//                 the layer window trailed the pointer, and whether both
//                 windows ended exactly where the pointer left them.
#include <xcb/xcb.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FormOnScreen.h"
#include "StartupMarks.h"
#include "app/Unit1.h"
#include "platform/Application.h"

using namespace x11test;
using namespace LayeredExpectation;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, like the program's marks

namespace {

// Windows() compares this with a window's name for equality, so the leading and trailing blanks
// count. If the form's caption changes and this does not, no window is found and every start times
// out.
constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// Takes a copy because it sorts. The rank is Fraction x (n - 1), rounded to the nearest index:
// five values at 0.95 give 3.8, hence index 4, the largest; four values at 0.5 give 1.5, hence
// index 2, the upper of the middle two. An empty list gives 0, which prints like a real figure.
double Percentile(std::vector<double> Values, double Fraction) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const auto Index = static_cast<std::size_t>(Fraction * (Values.size() - 1) + 0.5);
  return Values[std::min(Index, Values.size() - 1)];
}
double Median(const std::vector<double>& Values) { return Percentile(Values, 0.5); }

// Built on the first call and then shared by every comparison. The --drag-image child never asks
// for it.
const TExpectedPicture& Expected() {
  static const TExpectedPicture Picture(ARTWORK_DIR "/Final.bmp", FormBounds.width, FormBounds.height);
  return Picture;
}

// ---- the drag image, measured inside the program's own code ----

int MeasureDragImage(int Iterations) {
  using Unit1::Form1;
  Platform::Application.Initialize();
  Platform::Application.CreateForm(Form1);
  // Run is not called until the measurement is over, so events are pumped by hand here to let the
  // new form settle before anything is timed.
  QElapsedTimer Settle;
  Settle.start();
  while (Settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // The rounds below measure the layered presentation only. The return value 1 becomes the exit
  // status, by which RunChild reports the failure.
  if (!Unit1::IsNTPlatform) {
    std::printf("error: the form took the snapshot path\n");
    return 1;
  }
  // Stays null if Qt does not run on X11. The round trip is then skipped and its figure is close
  // to 0.
  xcb_connection_t* X = nullptr;
  if (auto* Native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) X = Native->connection();
  std::vector<double> Copy, Overlay, Apply, OnServer, Total;
  // Rounds -10 to -1 do the same work as the others, but the check for Round < 0 leaves them out
  // of the figures.
  for (int Round = -10; Round < Iterations; ++Round) {  // ten rounds to warm up
    const auto T0 = Clock::now();
    Unit1::WorkBitmap->Assign(*Unit1::PictureCopy);
    const auto T1 = Clock::now();
    Form1->OverlayFormSnapshot(*Unit1::WorkBitmap);
    const auto T2 = Clock::now();
    Unit1::ApplyLayeredBitmap(Unit1::LayerForm, Unit1::WorkBitmap, 200);
    const auto T3 = Clock::now();
    // A server handles the requests of one connection in order, so this reply arrives only after
    // those sent earlier on X are handled. The focus itself does not matter. The caller owns the
    // reply, hence the free.
    if (X) free(xcb_get_input_focus_reply(X, xcb_get_input_focus(X), nullptr));
    const auto T4 = Clock::now();
    // Puts the plain picture back at full opacity, so that each round starts from the same look.
    // It comes after T4 and is not part of any figure.
    Unit1::ApplyLayeredBitmap(Unit1::LayerForm, Unit1::PictureCopy, 255);
    QCoreApplication::processEvents();
    if (Round < 0) continue;
    Copy.push_back(Ms(T1 - T0));
    Overlay.push_back(Ms(T2 - T1));
    Apply.push_back(Ms(T3 - T2));
    OnServer.push_back(Ms(T4 - T3));
    // Ends at T3: the round trip is reported on its own line and is not in the total.
    Total.push_back(Ms(T3 - T0));
  }
  // V must not be empty, as the maximum is dereferenced; main passes at least one iteration.
  const auto Line = [](const char* What, const std::vector<double>& V) {
    std::printf("  %-40s median %.3f ms, 95%% %.3f ms, max %.3f ms\n", What, Median(V), Percentile(V, 0.95),
                *std::max_element(V.begin(), V.end()));
  };
  std::printf("drag image, %d presses:\n", Iterations);
  Line("WorkBitmap := PictureCopy", Copy);
  Line("OverlayFormSnapshot", Overlay);
  Line("ApplyLayeredBitmap(LayerForm, WorkBitmap, 200)", Apply);
  Line("all three (the drag image built and shown)", Total);
  Line("then a round trip until the server has it", OnServer);
  Platform::Application.Terminate();
  Platform::Application.Run();
  return 0;
}

// ---- the program from outside ----

// The form's one window, with its alpha channel (named twice: the window
// that moves and the window that comes back).
struct TProgramWindows {
  xcb_window_t Layer = XCB_NONE, Main = XCB_NONE;
};

// Keeps references to the server, the background and the connection, so all three must outlive it;
// main declares them first. The session does not keep the programs it starts: the caller owns each
// one.
class TSession {
 public:
  TSession(XServer& Server, BackgroundWindow& Background, XConnection& X, const std::filesystem::path& Scratch)
      : server_(Server), background_(Background), x_(X), inspector_(X), scratch_(Scratch) {}

  // Name also labels the program's captured output in the scratch folder, so callers number their
  // runs to keep them apart. Trace switches on the start-up marks that MeasureStartup reads back
  // from stderr.
  std::unique_ptr<ChildProcess> Start(const std::string& Name, bool Trace) {
    auto Environment = server_.environment();
    if (Trace) Environment["LUCENTA_TRACE_STARTUP"] = "1";
    const auto Runtime = scratch_ / "runtime";
    std::filesystem::create_directories(Runtime);
    // The XDG convention asks for a runtime directory that only its owner can access. RunChild
    // uses the same directory and relies on this call having made it.
    std::filesystem::permissions(Runtime, std::filesystem::perms::owner_all);
    Environment["XDG_RUNTIME_DIR"] = Runtime.string();
    return std::make_unique<ChildProcess>(ChildProcessOptions{.program = LUCENTA12_PATH,
                                                              .workingDirectory = scratch_,
                                                              .environment = Environment,
                                                              .outputDirectory = scratch_,
                                                              .name = Name});
  }

  // Gives 0 when the server has no answer, for instance because the window has gone meanwhile;
  // Windows() then passes over it, as over any depth other than 32.
  int Depth(xcb_window_t Window) const {
    XcbReply<xcb_get_geometry_reply_t> R(xcb_get_geometry_reply(x_.get(), xcb_get_geometry(x_.get(), Window), nullptr));
    return R ? R->depth : 0;
  }

  // Both members get the same window. If several match, the last one listed wins; with none the
  // result is empty, so callers can poll this until the form is there.
  std::optional<TProgramWindows> Windows(pid_t Pid) {
    TProgramWindows Found;
    for (xcb_window_t W : inspector_.windowsOfProcess(Pid)) {
      if (!inspector_.isViewable(W) || inspector_.name(W) != FormCaption || Depth(W) != 32) continue;
      Found.Layer = Found.Main = W;
    }
    if (Found.Layer == XCB_NONE || Found.Main == XCB_NONE) return std::nullopt;
    return Found;
  }

  // Compares what is really on the screen at Origin, at full opacity and with a tolerance of 1 per
  // channel, then looks for the controls. It has no side effects on the program, so it can serve
  // as a condition to poll.
  bool PanelShown(Point Origin) {
    const Image Shown = captureRect(x_, {Origin.x, Origin.y, FormBounds.width, FormBounds.height});
    return CompareForm(Expected(), Shown, Origin, background_, 255, 1).Passed() &&
           ControlsDrawn(Expected(), Shown, Origin, background_);
  }

  // ExitButton is an offset within the form, so Origin must be where the form stands now, which
  // after a drag is the end point. A timeout of 10 seconds or any status other than 0 counts as
  // failure.
  bool Exit(ChildProcess& Program, Point Origin) {
    Pointer Mouse(x_);
    Mouse.click({Origin.x + ExitButton.x, Origin.y + ExitButton.y}, 1, 100ms);
    const auto Status = Program.waitForExit(10s);
    return Status && *Status == ExitStatus::exited(0);
  }

  WindowInspector& Inspector() { return inspector_; }
  BackgroundWindow& Background() { return background_; }

 private:
  XServer& server_;
  BackgroundWindow& background_;
  XConnection& x_;
  WindowInspector inspector_;
  std::filesystem::path scratch_;
};

// Stops at the first run that fails, without printing medians, so the medians always cover all the
// runs asked for.
bool MeasureStartup(TSession& Session, int Runs) {
  std::map<std::string, std::vector<double>> Series;
  std::vector<double> Shown;
  std::printf("start-up, %d runs (ms from just before the fork):\n", Runs);
  for (int Run = 1; Run <= Runs; ++Run) {
    const auto Start = Clock::now();
    auto Program = Session.Start("startup" + std::to_string(Run), true);
    // Each poll captures and compares the screen, then looks up the window. The measured time
    // therefore includes the check that succeeded and up to one pause of 1 ms.
    const bool Appeared = waitUntil(
        [&] { return Session.PanelShown(FormBounds.topLeft()) && Session.Windows(Program->pid()); }, 15s, 1ms);
    const double SeenMs = Ms(Clock::now() - Start);
    if (!Appeared) {
      std::printf("  run %d: the panel never showed as expected\n", Run);
      return false;
    }
    const bool Ended = Session.Exit(*Program, FormBounds.topLeft());
    std::printf("  run %d: panel and controls shown after %.1f ms, EXIT %s;", Run, SeenMs, Ended ? "ok" : "FAILED");
    // Read after Exit, so that marks written late in the run are included. Subtracting Start works
    // because both clocks are CLOCK_MONOTONIC.
    for (const auto& [What, At] : StartupMarks(Program->readStderr(), Start)) {
      std::printf(" %s %.1f;", What.c_str(), At);
      Series[What].push_back(At);
    }
    std::printf("\n");
    Shown.push_back(SeenMs);
    if (!Ended) return false;
  }
  std::printf("  medians:\n    %-30s %.1f\n", "panel and controls on screen", Median(Shown));
  // The map orders the marks by name, not by the time at which they happen.
  for (const auto& [What, Values] : Series) std::printf("    %-30s %.1f\n", What.c_str(), Median(Values));
  return true;
}

struct TFollowFigures {
  double PointerRate = 0;     // motions sent per second
  double MovesPerSecond = 0;  // layer moves the server saw per second of motion
  int Targets = 0;            // distinct places the pointer asked for
  // The pixel figures take one sample per pointer motion, the millisecond figures one per window
  // move, so the two medians rest on different samples.
  double LagPxMedian = 0, LagPxP95 = 0, LagPxMax = 0;
  double LagMsMedian = 0, LagMsP95 = 0, LagMsMax = 0;
  int TrailAtReleasePx = 0;
  double SettleAfterReleaseMs = 0;
  bool ExactAtEnd = false;
};

// Drives one drag and reports it. The result is empty only if the panel never appears; a window
// that ends in the wrong place still yields figures, with ExactAtEnd false.
std::optional<TFollowFigures> MeasureFollowing(TSession& Session, XServer& Server, int Run) {
  auto Program = Session.Start("follow" + std::to_string(Run), false);
  std::optional<TProgramWindows> Windows;
  // The condition also stores the windows it finds, so once the wait succeeds Windows holds a
  // value and can be dereferenced below.
  if (!waitUntil(
          [&] { return Session.PanelShown(FormBounds.topLeft()) && (Windows = Session.Windows(Program->pid())); },
          15s)) {
    std::printf("  run %d: the panel never showed\n", Run);
    return std::nullopt;
  }
  // A connection of its own keeps the move notifications apart from the replies and events of the
  // others.
  XConnection Watch(Server.displayName());
  const uint32_t Mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(Watch.get(), Windows->Layer, XCB_CW_EVENT_MASK, &Mask);
  // Makes sure the server has the event selection before the drag starts; otherwise the first
  // moves could go unseen.
  Watch.sync();
  XConnection Drive(Server.displayName());
  Pointer Mouse(Drive);

  const Point Grip{FormBounds.x + 100, FormBounds.y + 100};
  const Point WindowStart = FormBounds.topLeft();
  constexpr int Ticks = 1000;
  // Multiplies before dividing, so the path stays on whole pixels without drift: tick 1 is still
  // at the grip, tick 2 is 1 px right, tick 10 is 6 right and 3 down, tick 1000 is 600 right and
  // 300 down.
  const auto PointerAt = [&](int Tick) { return Point{Grip.x + Tick * 6 / 10, Grip.y + Tick * 3 / 10}; };
  // Where the window belongs when the pointer is at P: the grip keeps its offset within the form.
  const auto WindowFor = [&](Point P) { return Point{WindowStart.x + P.x - Grip.x, WindowStart.y + P.y - Grip.y}; };

  struct TMove {
    Clock::time_point At;
    Point Where;
  };
  std::vector<TMove> Moves;
  // Starts at the resting place, so the trail is measured correctly even before the first move is
  // reported.
  Point Latest = WindowStart;
  // Takes whatever has arrived, without waiting. A move is stamped when it is read, not when the
  // server made it, and during the motion that happens once per tick, so a stamp can be about a
  // millisecond late.
  const auto Drain = [&] {
    while (XcbReply<xcb_generic_event_t> Event{xcb_poll_for_event(Watch.get())}) {
      // The top bit only marks events sent by another client; masking it lets those count as well.
      if ((Event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
      const auto* C = reinterpret_cast<const xcb_configure_notify_event_t*>(Event.get());
      if (C->window != Windows->Layer) continue;
      Latest = {C->x, C->y};
      Moves.push_back({Clock::now(), Latest});
    }
  };

  Mouse.moveTo(Grip);
  Mouse.press(1);
  // Building and showing the drag image takes a few milliseconds.
  std::this_thread::sleep_for(150ms);
  std::vector<Clock::time_point> TickTimes;
  std::vector<double> LagPx;
  const auto T0 = Clock::now();
  for (int Tick = 1; Tick <= Ticks; ++Tick) {
    // Waits for a time reckoned from T0, not for a millisecond after the last tick, so delays do
    // not add up; after a late tick the next ones follow at once.
    std::this_thread::sleep_until(T0 + std::chrono::milliseconds(Tick));
    Mouse.moveTo(PointerAt(Tick));
    TickTimes.push_back(Clock::now());
    Drain();
    const Point Want = WindowFor(PointerAt(Tick));
    // Measured right after the pointer has moved, against the moves read so far, as the larger of
    // the two axis distances. Even a prompt window can therefore show a small trail.
    LagPx.push_back(std::max(std::abs(Want.x - Latest.x), std::abs(Want.y - Latest.y)));
  }
  // Counted before the release, since the wait below goes on adding to Moves; the rate and the lag
  // in milliseconds use only this many.
  const std::size_t MovesDuringMotion = Moves.size();
  const Point AtRelease = Latest;
  Mouse.release(1);
  const auto Released = Clock::now();
  const Point Final = WindowFor(PointerAt(Ticks));
  const Rect FinalRect{Final.x, Final.y, FormBounds.width, FormBounds.height};
  // At rest means that the last reported move, the visibility and the geometry asked from the
  // server all agree with the end point. If they never do, the settle time shows the full 5
  // seconds.
  const bool Settled = waitUntil(
      [&] {
        Drain();
        return Latest == Final && Session.Inspector().isViewable(Windows->Main) &&
               Session.Inspector().geometry(Windows->Main) == FinalRect;
      },
      5s, 1ms);
  const auto SettledAt = Clock::now();

  TFollowFigures F;
  // Simplifies to (Ticks - 1) / seconds, as 1000 time stamps enclose 999 intervals: 999 intervals
  // in 0.999 s make 1000 Hz.
  F.PointerRate = Ticks / (Ms(TickTimes.back() - TickTimes.front()) / 1000.0) * (Ticks - 1) / Ticks;
  F.MovesPerSecond = MovesDuringMotion / (Ms(TickTimes.back() - T0) / 1000.0);
  // The pointer never turns back, so counting changes from the tick before counts distinct places.
  // Six of every ten ticks reach a new pixel, which with the first place makes 601.
  for (int Tick = 1; Tick <= Ticks; ++Tick) F.Targets += Tick == 1 || !(PointerAt(Tick) == PointerAt(Tick - 1));
  F.LagPxMedian = Median(LagPx);
  F.LagPxP95 = Percentile(LagPx, 0.95);
  F.LagPxMax = *std::max_element(LagPx.begin(), LagPx.end());
  // Each move against the first moment the pointer asked for that place.
  std::vector<double> LagMs;
  for (std::size_t I = 0; I < MovesDuringMotion; ++I)
    for (int Tick = 1; Tick <= Ticks; ++Tick)
      if (WindowFor(PointerAt(Tick)) == Moves[I].Where) {
        // Several ticks can ask for the same place, and the break keeps the first: ticks 2 and 3
        // both want 1 px right, so the lag counts from tick 2. A move to a place no tick asked for
        // gives no sample.
        LagMs.push_back(Ms(Moves[I].At - TickTimes[Tick - 1]));
        break;
      }
  F.LagMsMedian = Median(LagMs);
  F.LagMsP95 = Percentile(LagMs, 0.95);
  // Unlike LagPx, this list can be empty, when no move matched a place asked for.
  F.LagMsMax = LagMs.empty() ? 0 : *std::max_element(LagMs.begin(), LagMs.end());
  F.TrailAtReleasePx = std::max(std::abs(Final.x - AtRelease.x), std::abs(Final.y - AtRelease.y));
  F.SettleAfterReleaseMs = Ms(SettledAt - Released);
  F.ExactAtEnd = Settled && Session.Inspector().geometry(Windows->Layer) == FinalRect;
  std::printf(
      "  run %d: pointer %.0f Hz over %d distinct places, %zu layer moves (%.0f/s), trail median %.0f px / 95%% %.0f "
      "px / max %.0f px, "
      "%.1f / %.1f / %.1f ms; %d px behind at release, at rest %.1f ms later, %s\n",
      Run, F.PointerRate, F.Targets, MovesDuringMotion, F.MovesPerSecond, F.LagPxMedian, F.LagPxP95, F.LagPxMax,
      F.LagMsMedian, F.LagMsP95, F.LagMsMax, F.TrailAtReleasePx, F.SettleAfterReleaseMs,
      F.ExactAtEnd ? "both windows exactly at the end point" : "NOT at the end point");
  // A failure here is only printed; it changes neither the figures nor the tool's exit status.
  if (!Session.Exit(*Program, Final)) std::printf("  run %d: EXIT after the drag did not end the program\n", Run);
  return F;
}

// Runs this same executable as a client of the private server, whose display it gets through the
// environment. The child's report is passed on even if it fails; no status within 60 seconds
// counts as failure too.
int RunChild(const std::filesystem::path& Self, XServer& Server, const std::filesystem::path& Scratch) {
  auto Environment = Server.environment();
  Environment["XDG_RUNTIME_DIR"] = (Scratch / "runtime").string();
  ChildProcess Child({.program = Self,
                      .arguments = {"--drag-image", "200"},
                      .workingDirectory = Scratch,
                      .environment = Environment,
                      .outputDirectory = Scratch,
                      .name = "drag-image"});
  const auto Status = Child.waitForExit(60s);
  std::cout << Child.readStdout();
  if (!Status || *Status != ExitStatus::exited(0)) {
    std::cout << "drag image measurement failed: " << Child.readStderr() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the server is set up: the child works on its parent's server. An argument
  // that is not a number reads as 0 and becomes 1 iteration.
  if (argc > 2 && std::string(argv[1]) == "--drag-image") return MeasureDragImage(std::max(1, std::atoi(argv[2])));
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TScratchFolder Scratch("layered-figures");
  XServerOptions Options;
  Options.compositor = true;
  Options.logDirectory = Scratch.Path();
  // Destruction runs in reverse, so the session and the connections go before the server, and the
  // scratch folder with its logs goes last.
  XServer Server(Options);
  BackgroundWindow Background(Server.displayName());
  XConnection X(Server.displayName());
  TSession Session(Server, Background, X, Scratch.Path());

  bool Ok = MeasureStartup(Session, Runs);
  // The call stands left of && so that it runs even after a failed start-up measurement. The link
  // is resolved here because in the child /proc/self would name another process.
  Ok = RunChild(std::filesystem::read_symlink("/proc/self/exe"), Server, Scratch.Path()) == 0 && Ok;

  std::printf("following a 1000 Hz pointer, 3 runs:\n");
  std::vector<double> Rate, PerSecond, LagPx, LagMs, Settle;
  int Exact = 0;
  for (int Run = 1; Run <= 3; ++Run) {
    const auto F = MeasureFollowing(Session, Server, Run);
    if (!F) {
      Ok = false;
      continue;
    }
    Rate.push_back(F->PointerRate);
    PerSecond.push_back(F->MovesPerSecond);
    LagPx.push_back(F->LagPxMedian);
    LagMs.push_back(F->LagMsMedian);
    Settle.push_back(F->SettleAfterReleaseMs);
    // Counts the exact runs for the summary only; an inexact one does not make the tool fail.
    Exact += F->ExactAtEnd;
  }
  // The medians and the final count cover only the runs that gave figures, so the last number can
  // be below 3. With none, each median prints as 0.
  std::printf(
      "  medians: pointer %.0f Hz, %.0f layer moves/s, trail %.0f px / %.1f ms, at rest %.1f ms after the "
      "release; exact at the end in %d of %zu runs\n",
      Median(Rate), Median(PerSecond), Median(LagPx), Median(LagMs), Median(Settle), Exact, Rate.size());
  return Ok ? 0 : 1;
}
