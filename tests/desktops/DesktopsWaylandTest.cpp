// The program as a native Wayland client under weston, sway and mutter,
// each nested in a private Xvfb (which takes the input and shows what the
// compositor draws) and started by the test without Xwayland: the program
// gets no X display at all.
//
// A Wayland client cannot choose or learn its place, so the form is found
// on the screen by its outline: the place where the picture composited over
// what the compositor showed before the program started matches what shows
// now. Then, on each: the look at rest (within 2 per byte outside the
// controls); a drag of +150,+100 from a body pixel, with the drag image at
// 200 on the way and the full look at exactly the new place after the
// release; a press on a fully transparent pixel that goes to what lies below
// (where the compositor honours input regions); EXIT with status 0 and no
// file written. weston once more at scale 2, where the window must be
// 520x254 device pixels showing the picture resampled to that size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>

#include "DesktopHost.h"
#include "FormOnScreen.h"

using namespace x11test;
using namespace LayeredExpectation;
using namespace std::chrono_literals;

namespace {

constexpr Point DragDistance{150, 100};
constexpr int OutputWidth = 1024, OutputHeight = 768;
constexpr uid_t Nobody = 65534;

Point Plus(Point A, Point B) { return {A.x + B.x, A.y + B.y}; }
int Scaled(int Length, int Scale) { return Length * Scale; }

enum class TCompositor { Weston, Sway, Mutter };

struct TWaylandCase {
  const char* Name;
  TCompositor Compositor;
  int Scale;
  // Presses on fully transparent pixels go to what lies below (sway 1.7's
  // floating windows take presses anywhere in their box).
  bool HonoursInputRegion;
};
void PrintTo(const TWaylandCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TWaylandCase Cases[] = {
    {"Weston", TCompositor::Weston, 1, true},
    {"Sway", TCompositor::Sway, 1, false},
    {"Mutter", TCompositor::Mutter, 1, true},
    {"WestonScale2", TCompositor::Weston, 2, true},
};

// A Wayland compositor nested in a private Xvfb.
class TNestedCompositor : public TDesktopHost {
 public:
  TNestedCompositor(TScratchFolder& Dir, const TWaylandCase& Case) : TDesktopHost(Dir, ServerOptions(Case)) {
    switch (Case.Compositor) {
      case TCompositor::Weston:
        StartWeston(Case.Scale);
        break;
      case TCompositor::Sway:
        StartSway();
        break;
      case TCompositor::Mutter:
        StartMutter();
        break;
    }
    FindOutput();
  }

  const std::string& Socket() const { return socket_; }
  // The compositor's output on the Xvfb.
  const Rect& Output() const { return output_; }

 private:
  static XServerOptions ServerOptions(const TWaylandCase& Case) {
    XServerOptions Options;
    if (Case.Compositor == TCompositor::Mutter) Options.extraArguments = {"+extension", "GLX"};
    return Options;
  }

  void WaitForSocket(const std::string& Name) {
    const bool Up = waitUntil([&] { return std::filesystem::exists(Runtime() / Name); }, 30s, 50ms);
    if (!Up) throw std::runtime_error("no Wayland socket " + Name + " came up");
    socket_ = Name;
  }

  void StartWeston(int Scale) {
    const auto Ini = dir_.Path() / "weston.ini";
    std::ofstream(Ini) << "[core]\nidle-time=0\n\n[shell]\nlocking=false\nbackground-color=0xff336699\n"
                          "panel-position=none\nanimation=none\n";
    const int Width = OutputWidth / Scale, Height = OutputHeight / Scale;
    Start("weston", {"weston", "--backend=x11-backend.so", "--use-pixman", "--width=" + std::to_string(Width),
                     "--height=" + std::to_string(Height), "--scale=" + std::to_string(Scale), "--socket=wl-w",
                     "--config=" + Ini.string(), "--log=" + (dir_.Path() / "weston.log").string()});
    WaitForSocket("wl-w");
  }

  // sway refuses to run as root: as nobody, in a runtime folder and home of
  // nobody's.
  void StartSway() {
    const auto Config = Runtime() / "sway.conf";
    std::ofstream(Config) << "xwayland disable\noutput * bg #336699 solid_color\ndefault_border none\n"
                             "default_floating_border none\nbindsym Mod1+F4 kill\n";
    for (const auto& Path : {Runtime(), Config})
      if (chown(Path.c_str(), Nobody, Nobody) != 0) throw std::runtime_error("cannot give the folder to nobody");
    Start("sway", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=" + Runtime().string(),
                   "WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "sway", "-c", Config.string()});
    // sway names its socket wayland-N.
    const bool Up = waitUntil(
        [&] {
          for (const auto& Entry : std::filesystem::directory_iterator(Runtime())) {
            const std::string Name = Entry.path().filename().string();
            if (Name.rfind("wayland-", 0) == 0 && Entry.path().extension() != ".lock") {
              socket_ = Name;
              return true;
            }
          }
          return false;
        },
        30s, 50ms);
    if (!Up) throw std::runtime_error("sway opened no Wayland socket");
  }

  void StartMutter() {
    Start("mutter", {"dbus-run-session", "--", "mutter", "--wayland", "--nested", "--no-x11", "--wayland-display=wl-m"},
          {{"GSETTINGS_BACKEND", "keyfile"},
           {"MUTTER_DEBUG_DUMMY_MODE_SPECS", std::to_string(OutputWidth) + "x" + std::to_string(OutputHeight)},
           {"MUTTER_DEBUG_DUMMY_MONITOR_SCALES", "1"},
           {"HOME", Runtime().string()}});
    WaitForSocket("wl-m");
  }

  // The largest window on the Xvfb is the compositor's output.
  void FindOutput() {
    XConnection X(Server().displayName());
    WindowInspector Inspector(X);
    const bool Found = waitUntil(
        [&] {
          for (xcb_window_t Window : Inspector.stackingOrder())
            if (Inspector.isViewable(Window))
              if (const auto Where = Inspector.geometry(Window);
                  Where && Where->width * Where->height > output_.width * output_.height)
                output_ = *Where;
          return output_.width >= OutputWidth && output_.height >= OutputHeight;
        },
        20s, 50ms);
    if (!Found) throw std::runtime_error("the compositor's output never showed");
  }

  std::string socket_;
  Rect output_{};
};

class OnWayland : public testing::TestWithParam<TWaylandCase> {
 protected:
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string("wayland-") + Info->name();
    std::replace(Name.begin(), Name.end(), '/', '-');
    Dir = std::make_unique<TScratchFolder>(Name);
    const int Scale = GetParam().Scale;
    Picture = std::make_unique<TExpectedPicture>(ARTWORK_DIR "/Final.bmp", Scaled(FormBounds.width, Scale),
                                                 Scaled(FormBounds.height, Scale));
    Desktop = std::make_unique<TNestedCompositor>(*Dir, GetParam());
    Screen = std::make_unique<XConnection>(Desktop->Server().displayName());
    Mouse = std::make_unique<Pointer>(*Screen);
    PointerAside();
    // What the compositor shows without the program.
    Before = SettledScreen(*Screen);

    WorkingDirectory = Dir->Path() / "cwd";
    std::filesystem::create_directory(WorkingDirectory);
    // No X display at all: the program must not need one.
    Program = std::make_unique<ChildProcess>(
        ChildProcessOptions{.program = "env",
                            .arguments = {"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", LUCENTA12_PATH},
                            .workingDirectory = WorkingDirectory,
                            .environment = {{"WAYLAND_DISPLAY", Desktop->Socket()},
                                            {"XDG_RUNTIME_DIR", Desktop->Runtime().string()},
                                            {"LUCENTA_TRACE_STARTUP", "1"}},
                            .outputDirectory = Dir->Path(),
                            .name = "Lucenta12"});
  }

  void TearDown() override {
    if (HasFailure() && Dir) {
      Dir->Keep();
      if (Screen) savePpm(captureScreen(*Screen), Dir->Path() / "screen.ppm");
      std::cout << "logs and a capture kept in " << Dir->Path() << std::endl;
    }
  }

  // Out of the way, in the output's corner (weston draws the pointer).
  void PointerAside() { Mouse->moveTo(Plus(Desktop->Output().topLeft(), {3, 3})); }

  Rgb BeforeAt(Point At) const {
    if (!Before.bounds().contains(At)) return {};
    return Before.atScreen(At);
  }

  TFormComparison Compare(const Image& Shot, Point At, int ConstantAlpha = 255, const Image* Resting = nullptr,
                          Point RestingAt = {}, const Rect& LeaveOut = {}) const {
    return CompareForm(
        *Picture, Shot, At, [this](Point P) { return BeforeAt(P); }, ConstantAlpha, 2, Resting, RestingAt, 2, LeaveOut);
  }

  // Where the form shows at rest: the top-left corner of the first place
  // near the outline of what changed where the whole look matches.
  std::optional<Point> FindForm() const {
    const Image Shot = captureScreen(*Screen);
    const Rect Out = Desktop->Output();
    int Left = Out.x + Out.width, Top = Out.y + Out.height;
    for (int Y = Out.y; Y < Out.y + Out.height; ++Y)
      for (int X = Out.x; X < Out.x + Out.width; ++X) {
        const Rgb A = Shot.atScreen({X, Y}), B = BeforeAt({X, Y});
        if (std::abs(A.r - B.r) > 4 || std::abs(A.g - B.g) > 4 || std::abs(A.b - B.b) > 4) {
          Left = std::min(Left, X);
          Top = std::min(Top, Y);
        }
      }
    // The outermost shadow is too faint to change the screen much: the
    // corner lies a few pixels above and left of what changed.
    for (int Y = Top - 8; Y <= Top + 1; ++Y)
      for (int X = Left - 8; X <= Left + 1; ++X)
        if (X >= Out.x && Y >= Out.y && X + Picture->Width() <= Out.x + Out.width &&
            Y + Picture->Height() <= Out.y + Out.height && Compare(Shot, {X, Y}).Passed() &&
            ControlsDrawn(*Picture, Shot, {X, Y}, [this](Point P) { return BeforeAt(P); }))
          return Point{X, Y};
    return std::nullopt;
  }

  ::testing::AssertionResult ShowsRestingLook(Point At, std::chrono::milliseconds Timeout = 5s) {
    TFormComparison Last;
    const bool Shown = waitUntil(
        [&] {
          const Image Shot = captureRect(*Screen, {At.x, At.y, Picture->Width(), Picture->Height()});
          Last = Compare(Shot, At);
          return Last.Passed() && ControlsDrawn(*Picture, Shot, At, [this](Point P) { return BeforeAt(P); });
        },
        Timeout, 20ms);
    if (Shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "resting look at " << At << ": " << Last.Report();
  }

  // An opaque pixel of the picture (device pixels) away from the controls.
  Point BodyPixel() const {
    const int Scale = GetParam().Scale;
    for (int Y = 85 * Scale; Y < 97 * Scale; ++Y)
      for (int X = 10 * Scale; X < 70 * Scale; ++X)
        if (Picture->Alpha(X, Y) == 255 && !UnderAControl({X, Y}, Scale)) return {X, Y};
    throw std::runtime_error("no opaque pixel there");
  }

  // The last "move ended: <signal>" the program marked.
  std::string MoveEndSignal() const {
    const std::string Text = Program->readStderr();
    const std::regex Mark("move ended: ([a-z]+)");
    std::string Last;
    for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Mark); It != std::sregex_iterator(); ++It)
      Last = (*It)[1];
    return Last;
  }

  std::unique_ptr<TScratchFolder> Dir;
  std::unique_ptr<TExpectedPicture> Picture;
  std::unique_ptr<TNestedCompositor> Desktop;
  std::unique_ptr<XConnection> Screen;
  std::unique_ptr<Pointer> Mouse;
  Image Before;
  std::filesystem::path WorkingDirectory;
  std::unique_ptr<ChildProcess> Program;
};

TEST_P(OnWayland, RestsExactlyDragsWithTheDragImageLetsTransparentPressesThroughAndExits) {
  const TWaylandCase& Case = GetParam();
  std::optional<Point> Found;
  ASSERT_TRUE(waitUntil([&] { return (Found = FindForm()).has_value(); }, 20s, 100ms))
      << "the form's look shows nowhere on the screen (at " << Picture->Width() << "x" << Picture->Height()
      << " device pixels)";
  const Point Start = *Found;
  ASSERT_TRUE(ShowsRestingLook(Start));
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory)) << "a file was written on Wayland";

  // A press beside the outermost shadow, on a fully transparent pixel. The
  // input region is set in the window's units: at a scale above 1 the first
  // unit whose device pixels are all transparent.
  // Along the middle row from the right, else the middle column from below.
  const auto BesideTheShadow = [&]() -> std::optional<Point> {
    const int Row = Picture->Height() / 2, Column = Picture->Width() / 2;
    int Edge = Picture->Width() - 1;
    while (Edge > 0 && Picture->Alpha(Edge, Row) == 0) --Edge;
    if (const int Beside = (Edge / Case.Scale + 1) * Case.Scale; Beside < Picture->Width()) return Point{Beside, Row};
    Edge = Picture->Height() - 1;
    while (Edge > 0 && Picture->Alpha(Column, Edge) == 0) --Edge;
    if (const int Beside = (Edge / Case.Scale + 1) * Case.Scale; Beside < Picture->Height())
      return Point{Column, Beside};
    return std::nullopt;
  };
  const auto Beside = BesideTheShadow();
  ASSERT_TRUE(Beside) << "no fully transparent unit beside the shadow";
  const Point Through = Plus(Start, *Beside);
  Mouse->drag(Through, Plus(Through, DragDistance), DragOptions{.steps = 10, .stepDelay = 20ms});
  PointerAside();
  std::this_thread::sleep_for(300ms);
  const bool Stayed = ShowsRestingLook(Start, 1s);
  if (Case.HonoursInputRegion)
    EXPECT_TRUE(Stayed) << "a press on a fully transparent pixel moved the form";
  else
    std::cout << Case.Name << ": a press on a fully transparent pixel " << (Stayed ? "went below" : "moved the form")
              << std::endl;
  Point Rest = Start;
  if (!Stayed) {
    const auto Now = FindForm();
    ASSERT_TRUE(Now) << "the form is lost after the press beside it";
    Rest = *Now;
  }

  // The drag from the panel: the drag image at 200 on the way, the full look
  // at exactly the new place after the release.
  // The compositor placed the form: where +150,+100 would take it off the
  // output, the drag goes the other way along that axis.
  const Rect Out = Desktop->Output();
  const Point DragBy{
      Rest.x + DragDistance.x + Picture->Width() <= Out.x + Out.width ? DragDistance.x : -DragDistance.x,
      Rest.y + DragDistance.y + Picture->Height() <= Out.y + Out.height ? DragDistance.y : -DragDistance.y};
  const Image Resting = captureRect(*Screen, {Rest.x, Rest.y, Picture->Width(), Picture->Height()});
  const Point Grip = Plus(Rest, BodyPixel()), Moved = Plus(Rest, DragBy);
  // The compositors draw the pointer into what they show: a square round
  // it that holds any cursor of up to 24 pixels (at the scale), its hot
  // spot anywhere in it, is left out.
  const auto CursorAt = [&](Point Hand) {
    return Rect{Hand.x - 26 * Case.Scale, Hand.y - 26 * Case.Scale, 52 * Case.Scale, 52 * Case.Scale};
  };
  const auto ShowsDragImage = [&](Point At, const Rect& Cursor) {
    TFormComparison During;
    const bool Shown = waitUntil(
        [&] {
          const Image Shot = captureRect(*Screen, {At.x, At.y, Picture->Width(), Picture->Height()});
          During = Compare(Shot, At, 200, &Resting, Rest, Cursor);
          return During.Passed();
        },
        5s, 20ms);
    return Shown ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "drag image: " << During.Report();
  };
  Mouse->moveTo(Grip);
  Mouse->press();
  // A compositor moves the window by the pointer's way from where its move
  // began, and the program asks for the move just before its drag image
  // shows: the hand waits for that image (a way made before it would be
  // lost, which no Wayland client can make good).
  EXPECT_TRUE(ShowsDragImage(Rest, CursorAt(Grip))) << "at the press";
  for (int Step = 1; Step <= 15; ++Step) {
    std::this_thread::sleep_for(20ms);
    Mouse->moveTo(Plus(Grip, {DragBy.x * Step / 15, DragBy.y * Step / 15}));
  }
  EXPECT_TRUE(ShowsDragImage(Moved, CursorAt(Plus(Grip, DragBy)))) << "on the way";
  std::this_thread::sleep_for(150ms);
  Mouse->release();
  const auto Released = std::chrono::steady_clock::now();
  PointerAside();
  ASSERT_TRUE(ShowsRestingLook(Moved)) << "after the release";
  const auto Settled =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Released);
  const std::string Signal = MoveEndSignal();
  std::cout << Case.Name << ": the move ended on \"" << Signal << "\"; full look at the new place " << Settled.count()
            << " ms after the release" << std::endl;
  EXPECT_NE(Signal, "timeout") << "no sign of the move's end came from the compositor";

  const Point Exit{ExitButton.x * Case.Scale, ExitButton.y * Case.Scale};
  Mouse->click(Plus(Moved, Exit), 1, 100ms);
  const auto Status = Program->waitForExit(10s);
  ASSERT_TRUE(Status) << "still running 10 s after the click on EXIT";
  EXPECT_EQ(*Status, ExitStatus::exited(0));
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory));
}

INSTANTIATE_TEST_SUITE_P(Compositors, OnWayland, testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

namespace {

// The compositor's close (Alt+F4: mutter's own binding, and sway's here by
// its configuration) ends the program as EXIT does.
class ClosedByTheCompositor : public OnWayland {};

TEST_P(ClosedByTheCompositor, AltF4EndsTheProgramAsExitDoes) {
  std::optional<Point> Found;
  ASSERT_TRUE(waitUntil([&] { return (Found = FindForm()).has_value(); }, 20s, 100ms)) << "the form never showed";
  // The memo takes the keyboard (a click there starts no move).
  const Point Memo = Controls[2].center();
  Mouse->click(Plus(*Found, {Memo.x * GetParam().Scale, Memo.y * GetParam().Scale}), 1, 100ms);
  ChildProcess Key(ChildProcessOptions{.program = "xdotool",
                                       .arguments = {"key", "--clearmodifiers", "alt+F4"},
                                       .environment = {{"DISPLAY", Desktop->Server().displayName()}},
                                       .outputDirectory = Dir->Path()});
  ASSERT_TRUE(Key.waitForExit(10s)) << "xdotool hung";
  const auto Status = Program->waitForExit(10s);
  ASSERT_TRUE(Status) << "still running 10 s after Alt+F4";
  EXPECT_EQ(*Status, ExitStatus::exited(0));
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory));
}

const TWaylandCase Closing[] = {
    {"Sway", TCompositor::Sway, 1, false},
    {"Mutter", TCompositor::Mutter, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Compositors, ClosedByTheCompositor, testing::ValuesIn(Closing),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

namespace {

constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";

// With both an X display and a Wayland compositor at hand (weston nested in
// the Xvfb, which is also an X display of its own), the program is a
// Wayland client unless told to be an X11 one, and falls back to X11 when
// the compositor cannot be reached.
TEST(PlatformChoice, WaylandWhereTheSessionIsWaylandX11WhenAskedForOrWhenTheCompositorIsNotThere) {
  TScratchFolder Dir("wayland-choice");
  const TWaylandCase Weston{"Weston", TCompositor::Weston, 1, true};
  TNestedCompositor Desktop(Dir, Weston);
  XConnection X(Desktop.Server().displayName());
  WindowInspector Inspector(X);
  const Rect Out = Desktop.Output();

  struct TRun {
    const char* Name;
    std::vector<std::string> Arguments;
    std::map<std::string, std::string> Environment;
    bool OnX11;
  };
  const std::string Socket = Desktop.Socket();
  const TRun Runs[] = {
      {"the session's compositor", {}, {{"WAYLAND_DISPLAY", Socket}}, false},
      {"-platform xcb", {"-platform", "xcb"}, {{"WAYLAND_DISPLAY", Socket}}, true},
      {"QT_QPA_PLATFORM=xcb", {}, {{"WAYLAND_DISPLAY", Socket}, {"QT_QPA_PLATFORM", "xcb"}}, true},
      {"no compositor at WAYLAND_DISPLAY", {}, {{"WAYLAND_DISPLAY", "wl-nowhere"}}, true},
      {"XDG_SESSION_TYPE=wayland alone", {}, {{"XDG_SESSION_TYPE", "wayland"}}, true},
  };
  for (const TRun& Run : Runs) {
    SCOPED_TRACE(Run.Name);
    // weston's output without the program, once it has stayed the same for
    // a moment.
    Image Before = captureRect(X, Out);
    waitUntil(
        [&] {
          Image Now = captureRect(X, Out);
          const bool Same = Now.pixels == Before.pixels;
          Before = std::move(Now);
          return Same;
        },
        5s, 200ms);
    // What the test itself inherited of these does not count.
    std::vector<std::string> Arguments;
    for (const char* Name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
      if (!Run.Environment.count(Name)) Arguments.insert(Arguments.end(), {"-u", Name});
    Arguments.push_back(LUCENTA12_PATH);
    Arguments.insert(Arguments.end(), Run.Arguments.begin(), Run.Arguments.end());
    auto Environment = Run.Environment;
    Environment.emplace("DISPLAY", Desktop.Server().displayName());
    Environment.emplace("XDG_RUNTIME_DIR", Desktop.Runtime().string());
    ChildProcess Program(ChildProcessOptions{.program = "env",
                                             .arguments = Arguments,
                                             .workingDirectory = Dir.Path(),
                                             .environment = Environment,
                                             .outputDirectory = Dir.Path(),
                                             .name = "Lucenta12"});
    const auto OnX = [&] {
      for (xcb_window_t Window : Inspector.windowsNamed(FormCaption))
        if (Inspector.isViewable(Window)) return true;
      return false;
    };
    // Something in weston's output changed: the form shows there (or, as an
    // X window on the Xvfb, over it).
    const auto Shown = [&] { return OnX() || captureRect(X, Out).pixels != Before.pixels; };
    ASSERT_TRUE(waitUntil(Shown, 20s, 50ms)) << "the form never showed";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(OnX(), Run.OnX11) << (Run.OnX11 ? "no X window" : "an X window") << " titled as the form; stderr:\n"
                                << Program.readStderr();
    Program.sendSignal(SIGTERM);
    const auto Status = Program.waitForExit(10s);
    ASSERT_TRUE(Status) << "SIGTERM did not end it";
    EXPECT_EQ(*Status, ExitStatus::signaled(SIGTERM));
  }
}

}  // namespace
