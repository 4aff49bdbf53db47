// The program under the desktops its users run, each started by the test on
// a private Xvfb: no window manager with picom, openbox with picom, xfwm4
// with its own compositor, weston with Xwayland (nested in the Xvfb, which
// takes the input and shows what weston draws), mutter as X11 window
// manager, kwin with its compositor, openbox with picom on a 30-bit screen,
// and openbox without a compositor (the snapshot path), on a 24-bit and a
// 30-bit screen. Under tiling window
// managers (sway with Xwayland, i3 without a compositor) the form floats
// over a window they lay out.
//
// For each: the look at rest against the picture composited over what the
// screen showed before the program started; a drag of +150,+100 that ends
// with the full look at the new place; another window over half the panel
// and a click on the memo, after which nothing of it lies between the
// picture and the controls; EXIT. Then, once each, a short click, Alt+F4,
// the keyboard focus on the snapshot path, and Tab. Last, both presentations
// at screen scales of 1.5 and 2.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "DesktopHost.h"
#include "ExpectedLook.h"
#include "FormOnScreen.h"

using namespace x11test;
using namespace LayeredExpectation;
using namespace std::chrono_literals;

namespace {

constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";
constexpr Point DragBy{150, 100};
constexpr Rgb OtherColour{204, 68, 17};

const TExpectedPicture& Expected() {
  static const TExpectedPicture Picture(ARTWORK_DIR "/Final.bmp", FormBounds.width, FormBounds.height);
  return Picture;
}

Point Plus(Point A, Point B) { return {A.x + B.x, A.y + B.y}; }

// An opaque pixel of the picture inside Area (form coordinates), away from
// the controls.
Point OpaqueIn(const Rect& Area) {
  for (int Y = Area.y; Y < Area.y + Area.height; ++Y)
    for (int X = Area.x; X < Area.x + Area.width; ++X)
      if (Expected().Alpha(X, Y) == 255 && !UnderAControl({X, Y})) return {X, Y};
  throw std::runtime_error("no opaque pixel there");
}

Point MemoCentre() { return Controls[2].center(); }

// A private desktop: the Xvfb that takes the input and shows the result,
// what runs on it, and the display the program talks to (the Xvfb itself,
// or weston's Xwayland).
class TDesktop : public TDesktopHost {
 public:
  TDesktop(TScratchFolder& Dir, bool Glx, int Depth)
      : TDesktopHost(
            Dir, {.depth = Depth,
                  .extraArguments = Glx ? std::vector<std::string>{"+extension", "GLX"} : std::vector<std::string>{}}),
        programDisplay_(Server().displayName()) {}

  // A gradient over the root, which compositors draw where no window is.
  void PaintRoot() {
    ChildProcess Tool(ChildProcessOptions{.program = "hsetroot",
                                          .arguments = {"-add", "#1f3f6f", "-add", "#c08040", "-gradient", "60"},
                                          .environment = {{"DISPLAY", Server().displayName()}},
                                          .outputDirectory = dir_.Path()});
    if (!Tool.waitForExit(10s)) throw std::runtime_error("hsetroot hung");
  }

  // X resources for every client that starts later (Xft.dpi and the like).
  void MergeResources(const std::string& Text) {
    const auto File = dir_.Path() / "resources";
    std::ofstream(File) << Text << "\n";
    ChildProcess Tool(ChildProcessOptions{.program = "xrdb",
                                          .arguments = {"-merge", File.string()},
                                          .environment = {{"DISPLAY", Server().displayName()}},
                                          .outputDirectory = dir_.Path()});
    const auto Status = Tool.waitForExit(10s);
    if (!Status || !(*Status == ExitStatus::exited(0))) throw std::runtime_error("xrdb failed");
  }

  const std::string& ProgramDisplay() const { return programDisplay_; }
  // Where point (0, 0) of the program's display shows on the Xvfb.
  Point Offset() const { return offset_; }

  // Until a window manager has announced itself on Display.
  void WaitForWindowManager(const std::string& Display) {
    XConnection X(Display);
    const xcb_atom_t Check = X.atom("_NET_SUPPORTING_WM_CHECK");
    const bool Up = waitUntil([&] { return WindowProperty(X, X.root(), Check) != XCB_NONE; }, 20s, 50ms);
    if (!Up) throw std::runtime_error("no window manager came up on " + Display);
  }

  // Until a compositing manager owns the screen's selection on Display.
  void WaitForCompositor(const std::string& Display) {
    XConnection X(Display);
    const xcb_atom_t Selection = X.atom("_NET_WM_CM_S" + std::to_string(X.screenNumber()));
    const bool Up = waitUntil(
        [&] {
          XcbReply<xcb_get_selection_owner_reply_t> Owner(
              xcb_get_selection_owner_reply(X.get(), xcb_get_selection_owner(X.get(), Selection), nullptr));
          return Owner && Owner->owner != XCB_NONE;
        },
        20s, 5ms);
    if (!Up) throw std::runtime_error("no compositing manager came up on " + Display);
  }

  // picom as the desktops here run it (no shadows or fading of its own).
  void StartPicom() {
    picom_ =
        &Start("picom-" + std::to_string(++picomRuns_), {"picom", "--backend", "xrender", "--config", "/dev/null"});
    WaitForCompositor(ProgramDisplay());
  }

  // Stops the picom that StartPicom started and waits until it has ended;
  // returns when the screen's selection lost its owner (picom lets it go
  // first, and takes a while longer to end).
  std::chrono::steady_clock::time_point StopPicom() {
    if (!picom_) throw std::logic_error("no picom runs");
    XConnection X(ProgramDisplay());
    const xcb_atom_t Selection = X.atom("_NET_WM_CM_S" + std::to_string(X.screenNumber()));
    picom_->sendSignal(SIGTERM);
    const bool Gone = waitUntil(
        [&] {
          XcbReply<xcb_get_selection_owner_reply_t> Owner(
              xcb_get_selection_owner_reply(X.get(), xcb_get_selection_owner(X.get(), Selection), nullptr));
          return Owner && Owner->owner == XCB_NONE;
        },
        10s, 2ms);
    const auto Released = std::chrono::steady_clock::now();
    if (!Gone) throw std::runtime_error("the compositor's selection still has an owner");
    if (!picom_->waitForExit(10s)) throw std::runtime_error("picom did not end");
    picom_ = nullptr;
    return Released;
  }

  // weston with its x11 backend in the Xvfb, and Xwayland in weston.
  void StartWeston() {
    const auto Ini = dir_.Path() / "weston.ini";
    std::ofstream(Ini) << "[core]\nidle-time=0\n\n[shell]\nlocking=false\nbackground-color=0xff336699\n"
                          "panel-position=none\n\n[output]\nname=X1\nmode=1024x768\n";
    const auto Log = dir_.Path() / "weston.log";
    Start("weston", {"weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--config=" + Ini.string(),
                     "--log=" + Log.string()});
    const std::regex Listening("xserver listening on display (:[0-9]+)");
    std::smatch Found;
    std::string Text;
    const bool Up = waitUntil(
        [&] {
          Text = readTextFile(Log);
          return std::regex_search(Text, Found, Listening);
        },
        20s, 50ms);
    if (!Up) throw std::runtime_error("weston started no Xwayland: " + Text);
    programDisplay_ = Found[1];
    // Xwayland starts with its first client; the window manager with it.
    WaitForWindowManager(programDisplay_);
    XConnection Outer(Server().displayName());
    WindowInspector Inspector(Outer);
    const auto Output = Inspector.findByName("Weston Compositor - X1", 10s);
    if (!Output) throw std::runtime_error("weston's output window never showed");
    const Rect Where = Inspector.geometry(*Output).value_or(Rect{});
    offset_ = Where.topLeft();
  }

  // sway (wlroots) with its x11 backend in the Xvfb, and Xwayland in sway.
  // sway refuses to run as root: as root it runs as nobody, in a runtime
  // folder of nobody's, and lets root's clients on its Xwayland.
  void StartSway() {
    const bool AsRoot = geteuid() == 0;
    constexpr unsigned Nobody = 65534;
    const auto Config = Runtime() / "sway.conf";
    std::ofstream(Config) << "xwayland enable\noutput * bg #336699 solid_color\ndefault_border none\n"
                             "default_floating_border none\n";
    if (AsRoot && (chown(Runtime().c_str(), Nobody, Nobody) != 0 || chown(Config.c_str(), Nobody, Nobody) != 0))
      throw std::runtime_error("cannot hand the runtime folder to nobody");
    std::vector<std::string> AsNobody;
    if (AsRoot) AsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const auto Command = [&](std::vector<std::string> Words) {
      Words.insert(Words.begin(), AsNobody.begin(), AsNobody.end());
      return Words;
    };
    const pid_t Sway = Start("sway", Command({"sway", "-c", Config.string()}),
                             {{"WLR_BACKENDS", "x11"}, {"WLR_RENDERER", "pixman"}, {"WLR_X11_OUTPUTS", "1"}})
                           .pid();
    // Its Xwayland's display is the one whose lock file holds sway's pid
    // (sway takes the display itself and starts Xwayland with its first
    // client).
    const bool Found = waitUntil(
        [&] {
          for (const auto& Entry : std::filesystem::directory_iterator("/tmp")) {
            const std::string Name = Entry.path().filename();
            if (!Name.starts_with(".X") || !Name.ends_with("-lock")) continue;
            const std::string Text = readTextFile(Entry.path());
            if (std::atoi(Text.c_str()) != Sway) continue;
            programDisplay_ = ":" + Name.substr(2, Name.size() - 2 - 5);
            return true;
          }
          return false;
        },
        20s, 50ms);
    if (!Found) throw std::runtime_error("sway took no X display");
    if (AsRoot) {
      ChildProcess Xhost(ChildProcessOptions{
          .program = "setpriv",
          .arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "xhost", "+si:localuser:root"},
          .environment = {{"DISPLAY", programDisplay_}},
          .outputDirectory = dir_.Path()});
      const auto Status = Xhost.waitForExit(20s);
      if (!Status || !(*Status == ExitStatus::exited(0))) throw std::runtime_error("xhost failed on sway's Xwayland");
    }
    WaitForWindowManager(programDisplay_);
    // The output is the one window on the Xvfb.
    XConnection Outer(Server().displayName());
    WindowInspector Inspector(Outer);
    std::optional<Rect> Output;
    waitUntil(
        [&] {
          for (xcb_window_t Window : Inspector.stackingOrder())
            if (Inspector.isViewable(Window)) Output = Inspector.geometry(Window);
          return Output.has_value();
        },
        10s, 50ms);
    if (!Output) throw std::runtime_error("sway's output window never showed");
    offset_ = Output->topLeft();
  }

  // kwin paints no root: a desktop-type window showing the root's picture
  // stands for the wallpaper, as a desktop's own would.
  void StartKwin() {
    wallpaper_ = std::make_unique<XConnection>(Server().displayName());
    XConnection& X = *wallpaper_;
    const xcb_window_t Window = xcb_generate_id(X.get());
    XcbReply<xcb_get_property_reply_t> Picture(xcb_get_property_reply(
        X.get(), xcb_get_property(X.get(), 0, X.root(), X.atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (!Picture || xcb_get_property_value_length(Picture.get()) < 4)
      throw std::runtime_error("the root has no picture");
    const uint32_t Values[] = {*static_cast<const xcb_pixmap_t*>(xcb_get_property_value(Picture.get()))};
    xcb_create_window(X.get(), XCB_COPY_FROM_PARENT, Window, X.root(), 0, 0, static_cast<uint16_t>(Server().width()),
                      static_cast<uint16_t>(Server().height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP, Values);
    const xcb_atom_t Desktop = X.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(X.get(), XCB_PROP_MODE_REPLACE, Window, X.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &Desktop);
    xcb_map_window(X.get(), Window);
    X.sync();
    Start("kwin", {"dbus-run-session", "kwin_x11", "--replace"}, {{"KWIN_COMPOSE", "O2"}});
    WaitForWindowManager(ProgramDisplay());
    WaitForCompositor(ProgramDisplay());
  }

 private:
  static xcb_window_t WindowProperty(XConnection& X, xcb_window_t Window, xcb_atom_t Property) {
    XcbReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(
        X.get(), xcb_get_property(X.get(), 0, Window, Property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!Reply || xcb_get_property_value_length(Reply.get()) < 4) return XCB_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(Reply.get()));
  }

  std::string programDisplay_;
  Point offset_;
  std::unique_ptr<XConnection> wallpaper_;
  ChildProcess* picom_ = nullptr;
  int picomRuns_ = 0;
};

struct TDesktopCase {
  const char* Name;
  bool Layered;  // the presentation the program must choose there
  bool Glx = false;
  // A gradient on the root (X11 desktops); weston paints its own colour.
  bool PaintRoot = true;
  std::function<void(TDesktop&)> Setup;
  int Depth = 24;
  // Puts a window where the window asks to be (sway centres a floating one).
  bool HonoursPlace = true;
};
void PrintTo(const TDesktopCase& Case, std::ostream* Out) { *Out << Case.Name; }

void Picom(TDesktop& D) { D.StartPicom(); }

void Openbox(TDesktop& D) {
  D.Start("openbox", {"openbox"});
  D.WaitForWindowManager(D.ProgramDisplay());
}

void Xfwm4(TDesktop& D) {
  D.Start("xfwm4", {"dbus-run-session", "sh", "-c",
                    "xfconf-query -c xfwm4 -p /general/use_compositing -n -t bool -s true && "
                    "exec xfwm4 --compositor=on"});
  D.WaitForWindowManager(D.ProgramDisplay());
  D.WaitForCompositor(D.ProgramDisplay());
}

// i3 as it comes, but for a font every machine here has and no bar.
void I3(TDesktop& D) {
  const auto Config = D.Runtime() / "i3.conf";
  std::ofstream(Config) << "font pango:DejaVu Sans 8\n";
  D.Start("i3", {"i3", "-c", Config.string()});
  D.WaitForWindowManager(D.ProgramDisplay());
}

void MutterX11(TDesktop& D) {
  D.Start("mutter", {"dbus-run-session", "mutter", "--x11", "--replace", "--sm-disable"});
  D.WaitForWindowManager(D.ProgramDisplay());
  D.WaitForCompositor(D.ProgramDisplay());
}

const TDesktopCase Desktops[] = {
    {"NoWindowManagerPicom", true, false, true, Picom},
    {"OpenboxPicom", true, false, true, [](TDesktop& D) { Openbox(D), Picom(D); }},
    {"Xfwm4Compositor", true, false, true, Xfwm4},
    {"WestonXwayland", true, false, false, [](TDesktop& D) { D.StartWeston(); }},
    {"MutterX11", true, true, true, MutterX11},
    {"OpenboxNoCompositor", false, false, true, Openbox},
    {"KwinCompositor", true, true, true, [](TDesktop& D) { D.StartKwin(); }},
    {.Name = "Openbox30BitPicom", .Layered = true, .Setup = [](TDesktop& D) { Openbox(D), Picom(D); }, .Depth = 30},
    {.Name = "Openbox30BitNoCompositor", .Layered = false, .Setup = Openbox, .Depth = 30},
};

// Tiling window managers: the form floats over the windows they lay out.
const TDesktopCase TilingDesktops[] = {
    {.Name = "SwayXwayland",
     .Layered = true,
     .PaintRoot = false,
     .Setup = [](TDesktop& D) { D.StartSway(); },
     .HonoursPlace = false},
    {.Name = "I3NoCompositor", .Layered = false, .Setup = I3},
};

const TDesktopCase NoWindowManagerNoCompositor{"NoWindowManagerNoCompositor", false, false, true, [](TDesktop&) {}};

// One desktop with the program on it.
class OnDesktop : public testing::Test {
 protected:
  void Begin(const TDesktopCase& Case) {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string("desktop-") + Info->name();
    std::replace(Name.begin(), Name.end(), '/', '-');
    Dir = std::make_unique<TScratchFolder>(Name);
    Desktop = std::make_unique<TDesktop>(*Dir, Case.Glx, Case.Depth);
    Screen = std::make_unique<XConnection>(Desktop->Server().displayName());
    if (Case.PaintRoot) Desktop->PaintRoot();
    if (!Resources.empty()) Desktop->MergeResources(Resources);
    Case.Setup(*Desktop);
    Mouse = std::make_unique<Pointer>(*Screen);
    Mouse->moveTo({5, 5});
    Own = std::make_unique<XConnection>(Desktop->ProgramDisplay());
    Inspector = std::make_unique<WindowInspector>(*Own);
    // A window shown and taken away again makes every compositor paint the
    // screen at least once (mutter draws its background only then).
    const xcb_window_t Probe = OpenOtherWindow({600, 600, 50, 50});
    xcb_destroy_window(Own->get(), Probe);
    Own->sync();
    // What the screen shows without the program.
    Before = SettledScreen(*Screen);

    WorkingDirectory = Dir->Path() / "cwd";
    std::filesystem::create_directory(WorkingDirectory);
    ProgramEnvironment.emplace("DISPLAY", Desktop->ProgramDisplay());
    ProgramEnvironment.emplace("QT_QPA_PLATFORM", "xcb");
    ProgramEnvironment.emplace("XDG_RUNTIME_DIR", Desktop->Runtime().string());
    Program = std::make_unique<ChildProcess>(ChildProcessOptions{
        .program = LUCENTA12_PATH,
        .workingDirectory = WorkingDirectory,
        .environment = ProgramEnvironment,
        .outputDirectory = Dir->Path(),
    });
    const bool Shown = waitUntil(
        [&] {
          for (xcb_window_t Window : Inspector->windowsNamed(FormCaption))
            if (Inspector->isViewable(Window)) Form = Window;
          return Form != XCB_NONE;
        },
        20s);
    if (!Shown) throw std::runtime_error("the form never showed");
    // A window manager may still be placing it (weston puts it in a frame
    // first): wait until it stays put.
    Rect Last = Inspector->geometry(Form).value_or(Rect{});
    int Still = 0;
    waitUntil(
        [&] {
          const Rect Now = Inspector->geometry(Form).value_or(Rect{});
          Still = Now == Last ? Still + 1 : 0;
          Last = Now;
          return Still >= 6;
        },
        10s, 50ms);
  }

  void TearDown() override {
    if (HasFailure() && Dir) {
      Dir->Keep();
      if (Screen) savePpm(captureScreen(*Screen), Dir->Path() / "screen.ppm");
      std::cout << "logs and a capture kept in " << Dir->Path() << std::endl;
    }
  }

  // Where the form's top-left corner shows on the Xvfb.
  Point Origin() const {
    const Rect Where = Inspector->geometry(Form).value_or(Rect{});
    return Plus(Desktop->Offset(), Where.topLeft());
  }

  Rgb BeforeAt(Point At) const {
    if (!Before.bounds().contains(At)) return {};
    return Before.atScreen(At);
  }

  // Out of the way: weston draws the pointer into what it shows.
  void PointerAside() { Mouse->moveTo({5, 5}); }

  // The form at Origin as it must look at rest: the picture composited over
  // Under, the controls drawn over it.
  ::testing::AssertionResult ShowsRestingLook(Point At, const TBackground& Under,
                                              std::chrono::milliseconds Timeout = 10s) {
    TFormComparison Last;
    bool Controls = false;
    const bool Shown = waitUntil(
        [&] {
          const Image Shot = captureRect(*Screen, {At.x, At.y, Picture->Width(), Picture->Height()});
          Last = CompareForm(*Picture, Shot, At, Under, 255, 2, nullptr, {}, 2);
          Controls = ControlsDrawn(*Picture, Shot, At, Under);
          return Last.Passed() && Controls;
        },
        Timeout, 20ms);
    if (Shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "resting look at " << At << ": " << Last.Report()
                                         << (Controls ? "" : "; the controls are not drawn");
  }
  ::testing::AssertionResult ShowsRestingLook(Point At) {
    return ShowsRestingLook(At, [this](Point P) { return BeforeAt(P); });
  }

  void Key(const std::string& Keys) {
    ChildProcess Tool(ChildProcessOptions{.program = "xdotool",
                                          .arguments = {"key", "--clearmodifiers", Keys},
                                          .environment = {{"DISPLAY", Desktop->Server().displayName()}},
                                          .outputDirectory = Dir->Path()});
    ASSERT_TRUE(Tool.waitForExit(10s)) << "xdotool key " << Keys << " hung";
  }

  // A plain opaque window of the program's display, managed like any.
  xcb_window_t OpenOtherWindow(const Rect& Area) {
    xcb_connection_t* C = Own->get();
    const xcb_window_t Window = xcb_generate_id(C);
    const uint32_t Values[] = {PixelLayout::ofRoot(*Own).encode(OtherColour)};
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Window, Own->root(), static_cast<int16_t>(Area.x),
                      static_cast<int16_t>(Area.y), static_cast<uint16_t>(Area.width),
                      static_cast<uint16_t>(Area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL, Values);
    // WM_NORMAL_HINTS: user-given position and size, so the window lands there.
    uint32_t Hints[18] = {};
    Hints[0] = 1 | 2;  // USPosition | USSize
    Hints[1] = static_cast<uint32_t>(Area.x);
    Hints[2] = static_cast<uint32_t>(Area.y);
    Hints[3] = static_cast<uint32_t>(Area.width);
    Hints[4] = static_cast<uint32_t>(Area.height);
    xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        Hints);
    // No frame: the window covers exactly Area.
    const uint32_t Motif[5] = {2 /* decorations given */, 0, 0, 0, 0};
    const xcb_atom_t MotifAtom = Own->atom("_MOTIF_WM_HINTS");
    xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, MotifAtom, MotifAtom, 32, 5, Motif);
    static constexpr char Title[] = "other window";
    xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof Title - 1,
                        Title);
    xcb_map_window(C, Window);
    Own->sync();
    Inspector->waitUntilViewable(Window);
    return Window;
  }

  // The program's viewable window titled as the form: a change of
  // presentation gives the form a new one.
  xcb_window_t ShownForm() {
    for (xcb_window_t Window : Inspector->windowsNamed(FormCaption))
      if (Inspector->isViewable(Window)) return Window;
    return XCB_NONE;
  }

  int DepthOf(xcb_window_t Window) {
    XcbReply<xcb_get_geometry_reply_t> Reply(
        xcb_get_geometry_reply(Own->get(), xcb_get_geometry(Own->get(), Window), nullptr));
    return Reply ? Reply->depth : 0;
  }

  // The form at At as the snapshot path must show it: the prepared picture
  // blended in software over what the screen showed before the program
  // started, byte for byte, that screen showing through the holes.
  SnapshotTest::TExpectedComposite SnapshotLook(Point At) {
    return {At, Desktop->Server().width(), Desktop->Server().height(), [this](Point P) { return BeforeAt(P); }};
  }
  ::testing::AssertionResult ShowsSnapshotLook(const SnapshotTest::TExpectedComposite& Expected,
                                               std::chrono::milliseconds Timeout = 10s) {
    const Point At = Expected.Origin();
    int Wrong = 0;
    std::ostringstream FirstFew;
    const bool Shown = waitUntil(
        [&] {
          const Image Shot = captureRect(*Screen, {At.x, At.y, FormBounds.width, FormBounds.height});
          Wrong = 0;
          FirstFew.str("");
          for (int Y = 0; Y < FormBounds.height; ++Y)
            for (int X = 0; X < FormBounds.width; ++X) {
              if (SnapshotTest::InControl({X, Y})) continue;
              const Rgb Got = Shot.atScreen(Plus(At, {X, Y})), Want = Expected.ScreenAt({X, Y});
              if (Got != Want && ++Wrong <= 5) FirstFew << " (" << X << "," << Y << ") " << Got << " not " << Want;
            }
          return Wrong == 0;
        },
        Timeout, 5ms);
    if (Shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "snapshot look at " << At << ": " << Wrong
                                         << " pixels differ:" << FirstFew.str();
  }

  static long MillisecondsSince(std::chrono::steady_clock::time_point Then) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Then).count());
  }

  void ClickExit(Point At, Point Button = ExitButton) {
    Mouse->click(Plus(At, Button), 1, 100ms);
    const auto Status = Program->waitForExit(10s);
    ASSERT_TRUE(Status) << "still running 10 s after the click on EXIT";
    EXPECT_EQ(*Status, ExitStatus::exited(0));
  }

  // Set before Begin: X resources for the desktop, and what the program's
  // environment holds besides the display.
  std::string Resources;
  std::map<std::string, std::string> ProgramEnvironment;
  // What the form must show at rest (the picture at the form's device size).
  const TExpectedPicture* Picture = &Expected();

  std::unique_ptr<TScratchFolder> Dir;
  std::unique_ptr<TDesktop> Desktop;
  std::unique_ptr<XConnection> Screen;  // the Xvfb: input and captures
  std::unique_ptr<Pointer> Mouse;
  Image Before;
  std::filesystem::path WorkingDirectory;
  std::unique_ptr<ChildProcess> Program;
  std::unique_ptr<XConnection> Own;  // the program's display
  std::unique_ptr<WindowInspector> Inspector;
  xcb_window_t Form = XCB_NONE;
};

class EveryDesktop : public OnDesktop, public testing::WithParamInterface<TDesktopCase> {};

TEST_P(EveryDesktop, RestsExactlyDragsAndStaysWholeUnderAnotherWindowThenExits) {
  Begin(GetParam());
  // Placed where its description says, since every desktop here honours a
  // client's position.
  EXPECT_EQ(Inspector->geometry(Form).value_or(Rect{}).topLeft(), FormBounds.topLeft());
  EXPECT_EQ(std::filesystem::is_empty(WorkingDirectory), GetParam().Layered)
      << "the stub library belongs to the snapshot path alone";
  const Point Start = Origin();
  ASSERT_TRUE(ShowsRestingLook(Start));

  // A drag from the panel ends with the full look at the new place.
  const Point Grip = Plus(Start, OpaqueIn({10, 85, 60, 12}));
  const Point Moved = Plus(Start, DragBy);
  Mouse->drag(Grip, Plus(Grip, DragBy), DragOptions{.steps = 15, .stepDelay = 20ms, .holdBeforeRelease = 150ms});
  const auto Released = std::chrono::steady_clock::now();
  PointerAside();
  ASSERT_TRUE(waitUntil([&] { return Origin() == Moved; }, 5s)) << "the form is at " << Origin();
  ASSERT_TRUE(ShowsRestingLook(
      Moved, [this](Point P) { return BeforeAt(P); }, 5s));
  const auto Settled =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Released);
  std::cout << GetParam().Name << ": full look at the new place " << Settled.count() << " ms after the release"
            << std::endl;

  // Another window over the right half of the panel; a click on the memo.
  const Rect Other{Moved.x - Desktop->Offset().x + 130, Moved.y - Desktop->Offset().y - 20, 300, 200};
  const xcb_window_t OtherWindow = OpenOtherWindow(Other);
  const Rect OtherOnScreen{Other.x + Desktop->Offset().x, Other.y + Desktop->Offset().y, Other.width, Other.height};
  ASSERT_TRUE(waitUntil(
      [&] {
        return captureRect(*Screen, {OtherOnScreen.x + 200, OtherOnScreen.y + 100, 1, 1}).at(0, 0) == OtherColour;
      },
      10s))
      << "the other window never showed";
  Mouse->click(Plus(Moved, MemoCentre()), 1, 100ms);
  PointerAside();
  // Either the form came to the front whole, its translucent pixels over the
  // other window; or (with no window manager to raise it) the other window
  // still covers its half of the form, picture and controls alike. Window
  // managers draw shadows of their own around the other window: a band
  // around it is left out.
  const Rect Band{OtherOnScreen.x - 40, OtherOnScreen.y - 40, OtherOnScreen.width + 80, OtherOnScreen.height + 80};
  const auto Under = [&](Point P, int Alpha) -> std::optional<Rgb> {
    if (OtherOnScreen.contains(P)) {
      // Blended in software, the form knows what lay under it only from
      // before it came there: the other window shows through its holes
      // alone.
      if (!GetParam().Layered && Alpha > 0) return BeforeAt(P);
      return OtherColour;
    }
    if (Band.contains(P)) return std::nullopt;
    return BeforeAt(P);
  };
  const auto WholeOnTop = [&] {
    const Image Shot = captureRect(*Screen, {Moved.x, Moved.y, FormBounds.width, FormBounds.height});
    for (int Y = 0; Y < FormBounds.height; ++Y)
      for (int X = 0; X < FormBounds.width; ++X) {
        const Point P = Plus(Moved, {X, Y});
        const int Alpha = Expected().Alpha(X, Y);
        const std::optional<Rgb> Bg = Under(P, Alpha);
        if (!Bg || UnderAControl({X, Y})) continue;
        const auto Want = Expected().Composited(X, Y, {Bg->r, Bg->g, Bg->b});
        const Rgb Got = Shot.atScreen(P);
        if (std::abs(Got.r - Want[0]) > 2 || std::abs(Got.g - Want[1]) > 2 || std::abs(Got.b - Want[2]) > 2)
          return false;
      }
    return ControlsDrawn(Expected(), Shot, Moved, [&](Point P) { return BeforeAt(P); });
  };
  const auto Covered = [&] {
    const Image Shot = captureRect(*Screen, {Moved.x, Moved.y, FormBounds.width, FormBounds.height});
    for (int Y = 0; Y < FormBounds.height; ++Y)
      for (int X = 0; X < FormBounds.width; ++X) {
        const Point P = Plus(Moved, {X, Y});
        if (OtherOnScreen.contains(P) && Shot.atScreen(P) != OtherColour) return false;
      }
    return true;
  };
  const bool MayStayBelow = GetParam().Name == std::string("NoWindowManagerPicom");
  EXPECT_TRUE(waitUntil([&] { return WholeOnTop() || (MayStayBelow && Covered()); }, 10s, 50ms))
      << "part of the other window lies between the picture and the controls";

  xcb_destroy_window(Own->get(), OtherWindow);
  Own->sync();
  ASSERT_TRUE(ShowsRestingLook(Moved));
  ClickExit(Moved);
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory));
}

INSTANTIATE_TEST_SUITE_P(Desktops, EveryDesktop, testing::ValuesIn(Desktops),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Under a tiling window manager: the form floats at its size (where the
// manager honours a place, at the described one) over a window that the
// manager lays out, and stays reachable there: a drag moves it over that
// window, EXIT ends the program.
class TilingDesktop : public EveryDesktop {
 protected:
  // The pointer comes onto the form beside At and moves within it before
  // the press, as a hand does. Under sway 1.7 with Xwayland 22.1 the first
  // press after the pointer came over an X window from another one, with
  // no motion between, reaches X at a wrong place (the X pointer jumps for
  // that event alone; plain xcb windows show it too), whatever the client
  // does.
  void Approach(Point At) {
    Mouse->moveTo(Plus(At, {-2, 0}));
    std::this_thread::sleep_for(300ms);
  }
};

TEST_P(TilingDesktop, FloatsOverALaidOutWindowWhereItDragsAndExits) {
  const TDesktopCase& Case = GetParam();
  Begin(Case);
  const Rect Placed = Inspector->geometry(Form).value_or(Rect{});
  EXPECT_EQ(Placed.width, FormBounds.width) << "the form does not float";
  EXPECT_EQ(Placed.height, FormBounds.height) << "the form does not float";
  if (Case.HonoursPlace) {
    EXPECT_EQ(Placed.topLeft(), FormBounds.topLeft());
  }
  const Point Start = Origin();
  ASSERT_TRUE(ShowsRestingLook(Start));

  // Opened where it asks to be, the other window is laid out by the manager
  // (under the floating form).
  const xcb_window_t OtherWindow = OpenOtherWindow({700, 600, 200, 150});
  std::optional<Rect> Laid;
  ASSERT_TRUE(waitUntil(
      [&] {
        Laid = Inspector->geometry(OtherWindow);
        return Laid &&
               captureRect(*Screen, {Laid->x + Desktop->Offset().x + 2, Laid->y + Desktop->Offset().y + 2, 1, 1})
                       .at(0, 0) == OtherColour;
      },
      10s))
      << "the other window never showed";
  const Rect OtherOnScreen{Laid->x + Desktop->Offset().x, Laid->y + Desktop->Offset().y, Laid->width, Laid->height};
  ASSERT_TRUE(OtherOnScreen.contains(Plus(Start, {FormBounds.width / 2, FormBounds.height / 2})))
      << "the other window was laid out away from the form: " << OtherOnScreen;
  const Rect StartRect{Start.x, Start.y, FormBounds.width, FormBounds.height};
  // What shows under the form's translucent pixels at At: with a compositor
  // the other window; blended in software, what the form knew of each point
  // when the move began: the display from before the other window where the
  // form lay then, the other window elsewhere (and through the holes).
  const auto Under = [&](Point At) {
    return [&, At](Point P) -> Rgb {
      if (!OtherOnScreen.contains(P)) return BeforeAt(P);
      if (!Case.Layered && StartRect.contains(P) && Expected().Alpha(P.x - At.x, P.y - At.y) > 0) return BeforeAt(P);
      return OtherColour;
    };
  };
  ASSERT_TRUE(ShowsRestingLook(Start, Under(Start)));

  // The stacking case: the press must reach the form, not the window below.
  const Point Grip = Plus(Start, OpaqueIn({10, 85, 60, 12}));
  const Point Moved = Plus(Start, DragBy);
  Approach(Grip);
  Mouse->drag(Grip, Plus(Grip, DragBy), DragOptions{.steps = 15, .stepDelay = 20ms, .holdBeforeRelease = 150ms});
  PointerAside();
  ASSERT_TRUE(waitUntil([&] { return Origin() == Moved; }, 5s)) << "the form is at " << Origin();
  EXPECT_TRUE(ShowsRestingLook(Moved, Under(Moved), 5s));
  Approach(Plus(Moved, ExitButton));
  ClickExit(Moved);
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory));
}

INSTANTIATE_TEST_SUITE_P(Desktops, TilingDesktop, testing::ValuesIn(TilingDesktops),
                         [](const auto& Info) { return std::string(Info.param.Name); });

const TDesktopCase& DesktopNamed(std::string_view Name) {
  for (const TDesktopCase& Case : Desktops)
    if (Name == Case.Name) return Case;
  throw std::invalid_argument("no such desktop");
}

// A click released before the window manager takes over the move must not
// leave the window following the pointer.
TEST_F(OnDesktop, AShortClickUnderAWindowManagerLeavesTheFormInPlace) {
  Begin(DesktopNamed("OpenboxPicom"));
  const Point Start = Origin();
  ASSERT_TRUE(ShowsRestingLook(Start));
  const Point Panel = Plus(Start, OpaqueIn({10, 85, 60, 12}));
  for (int Round = 0; Round < 3; ++Round) {
    Mouse->click(Panel, 1, 2ms);
    Mouse->moveTo(Plus(Panel, {60, 40}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Origin(), Start) << "round " << Round;
  }
  EXPECT_TRUE(ShowsRestingLook(Start));
  ClickExit(Start);
}

// Closing through the window manager ends the program as EXIT does: the
// stub library goes with it.
TEST_F(OnDesktop, AltF4EndsTheProgramAsExitDoes) {
  Begin(DesktopNamed("OpenboxNoCompositor"));
  ASSERT_TRUE(ShowsRestingLook(Origin()));
  ASSERT_FALSE(std::filesystem::is_empty(WorkingDirectory));
  Mouse->click(Plus(Origin(), MemoCentre()), 1, 100ms);
  Key("alt+F4");
  const auto Status = Program->waitForExit(10s);
  ASSERT_TRUE(Status) << "Alt+F4 did not end the program";
  EXPECT_EQ(*Status, ExitStatus::exited(0));
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory));
  EXPECT_EQ(Inspector->windowsNamed(FormCaption).size(), 0u);
}

// The refreshes of the snapshot path raise the form but leave the keyboard
// with the window the user chose.
TEST_F(OnDesktop, SnapshotRefreshesLeaveTheKeyboardFocusWithAnotherWindow) {
  Begin(DesktopNamed("OpenboxNoCompositor"));
  const Point Start = Origin();
  ASSERT_TRUE(ShowsRestingLook(Start));
  const xcb_window_t Other = OpenOtherWindow({700, 500, 200, 150});
  Mouse->click({800, 575}, 1, 100ms);
  const auto FocusIsOther = [&] {
    XcbReply<xcb_get_input_focus_reply_t> Focus(
        xcb_get_input_focus_reply(Own->get(), xcb_get_input_focus(Own->get()), nullptr));
    return Focus &&
           (Focus->focus == Other || Inspector->topLevelAncestor(Focus->focus) == Inspector->topLevelAncestor(Other));
  };
  ASSERT_TRUE(waitUntil(FocusIsOther, 5s)) << "the window manager never focused the other window";
  // Several refreshes come and go meanwhile (at least one every 500 ms).
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(FocusIsOther()) << "the form took the keyboard";
  EXPECT_TRUE(ShowsRestingLook(Start));
  ClickExit(Start);
}

// Tab leaves the memo for EXIT (Shift+Tab too, with two controls), and
// Return clicks the focused EXIT.
TEST_F(OnDesktop, TabMovesTheFocusFromTheMemoToExitAndReturnClicksIt) {
  Begin(DesktopNamed("OpenboxPicom"));
  ASSERT_TRUE(ShowsRestingLook(Origin()));
  for (const char* Away : {"shift+Tab", "Tab"}) {
    SCOPED_TRACE(Away);
    Mouse->click(Plus(Origin(), MemoCentre()), 1, 100ms);
    Key(Away);
    Key("Tab");
  }
  // Two tabs from the memo come back to it; one more reaches EXIT.
  Key("Tab");
  EXPECT_TRUE(Program->running());
  Key("Return");
  const auto Status = Program->waitForExit(10s);
  ASSERT_TRUE(Status) << "Return on EXIT did not end the program";
  EXPECT_EQ(*Status, ExitStatus::exited(0));
}

// The window manager offers full screen to any ordinary window; the form,
// of one size, returns to it and to its place.
TEST_F(OnDesktop, AFullScreenRequestLeavesTheFormAsItWas) {
  Begin(DesktopNamed("OpenboxPicom"));
  const Point Start = Origin();
  ASSERT_TRUE(ShowsRestingLook(Start));
  xcb_client_message_event_t Message{};
  Message.response_type = XCB_CLIENT_MESSAGE;
  Message.format = 32;
  Message.window = Form;
  Message.type = Own->atom("_NET_WM_STATE");
  Message.data.data32[0] = 1;  // add
  Message.data.data32[1] = Own->atom("_NET_WM_STATE_FULLSCREEN");
  Message.data.data32[3] = 1;
  xcb_send_event(Own->get(), 0, Own->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&Message));
  Own->sync();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(waitUntil([&] { return Inspector->geometry(Form).value_or(Rect{}) == FormBounds; }, 5s))
      << "the form is " << Inspector->geometry(Form).value_or(Rect{});
  EXPECT_TRUE(ShowsRestingLook(Start));
  ClickExit(Start);
}

// A new wallpaper on the snapshot path: the next composite blends the
// shadow over it, not over the old one.
TEST_F(OnDesktop, ANewWallpaperShowsUnderTheShadowOfTheSnapshotForm) {
  Begin(DesktopNamed("OpenboxNoCompositor"));
  const Point Start = Origin();
  ASSERT_TRUE(ShowsRestingLook(Start));
  const Rgb Wallpaper{128, 64, 32};
  ChildProcess Tool(ChildProcessOptions{.program = "hsetroot",
                                        .arguments = {"-solid", "#804020"},
                                        .environment = {{"DISPLAY", Desktop->Server().displayName()}},
                                        .outputDirectory = Dir->Path()});
  ASSERT_TRUE(Tool.waitForExit(10s));
  EXPECT_TRUE(ShowsRestingLook(Start, [&](Point) { return Wallpaper; }));
  ClickExit(Start);
}

// A desktop at a scale other than 1, given as the user gives it: Xft.dpi or
// Qt's own variable.
struct TScaleCase {
  const char* Name;
  const char* Desktop;
  double Scale;
  bool ThroughXftDpi;
};
void PrintTo(const TScaleCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TScaleCase ScaleCases[] = {
    {"Layered1_5", "OpenboxPicom", 1.5, false},
    {"Snapshot1_5", "OpenboxNoCompositor", 1.5, true},
    {"Layered2", "NoWindowManagerPicom", 2, true},
    {"Snapshot2", "OpenboxNoCompositor", 2, false},
};

class ScaledDesktop : public OnDesktop, public testing::WithParamInterface<TScaleCase> {};

// Qt sizes a window at a scale by rounding each side, a half up.
int Scaled(int Length, double Scale) { return static_cast<int>(std::floor(Length * Scale + 0.5)); }
Point Scaled(Point P, double Scale) { return {Scaled(P.x, Scale), Scaled(P.y, Scale)}; }

TEST_P(ScaledDesktop, ThePictureIsMadeForTheDevicePixelsWhichAloneTakeThePointer) {
  const TScaleCase& Case = GetParam();
  if (Case.ThroughXftDpi)
    Resources = "Xft.dpi: " + std::to_string(static_cast<int>(96 * Case.Scale));
  else
    ProgramEnvironment["QT_SCALE_FACTOR"] = std::to_string(Case.Scale);
  Begin(DesktopNamed(Case.Desktop));
  const int Width = Scaled(FormBounds.width, Case.Scale), Height = Scaled(FormBounds.height, Case.Scale);
  const Rect Window = Inspector->geometry(Form).value_or(Rect{});
  ASSERT_EQ(Window.width, Width);
  ASSERT_EQ(Window.height, Height);
  // Never stretched: the picture resampled once, straight to the window's
  // device pixels.
  const TExpectedPicture ForTheScale(ARTWORK_DIR "/Final.bmp", Width, Height);
  Picture = &ForTheScale;
  const Point Start = Origin();
  ASSERT_TRUE(ShowsRestingLook(Start));

  // Along the middle row, the outermost pixel of the shadow takes the
  // pointer and the transparent one beside it lets it through.
  const int Row = Height / 2;
  int Edge = Width - 1;
  while (Edge > 0 && ForTheScale.Alpha(Edge, Row) == 0) --Edge;
  ASSERT_LT(Edge + 1, Width);
  ASSERT_GT(ForTheScale.Alpha(Edge, Row), 0);
  const Point Through = Plus(Start, {Edge + 1, Row}), Shadow = Plus(Start, {Edge, Row});
  const DragOptions Slowly{.steps = 15, .stepDelay = 20ms, .holdBeforeRelease = 150ms};
  Mouse->drag(Through, Plus(Through, DragBy), Slowly);
  PointerAside();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Origin(), Start) << "a press beside the shadow moved the form";

  // On the way, the layered form shows its drag image: the picture at 200
  // with the controls' look, grabbed at the device resolution.
  const Image Resting = captureRect(*Screen, {Start.x, Start.y, Width, Height});
  const Point Moved = Plus(Start, DragBy);
  Mouse->moveTo(Shadow);
  Mouse->press();
  for (int Step = 1; Step <= 15; ++Step) {
    std::this_thread::sleep_for(20ms);
    Mouse->moveTo(Plus(Shadow, {DragBy.x * Step / 15, DragBy.y * Step / 15}));
  }
  if (DesktopNamed(Case.Desktop).Layered) {
    TFormComparison During;
    const auto Under = [this](Point P) { return BeforeAt(P); };
    EXPECT_TRUE(waitUntil(
        [&] {
          const Image Shot = captureRect(*Screen, {Moved.x, Moved.y, Width, Height});
          During = CompareForm(ForTheScale, Shot, Moved, Under, 200, 2, &Resting, Start, 2);
          return During.Passed();
        },
        5s, 20ms))
        << "drag image: " << During.Report();
  }
  std::this_thread::sleep_for(Slowly.holdBeforeRelease);
  Mouse->release();
  PointerAside();
  ASSERT_TRUE(waitUntil([&] { return Origin() == Moved; }, 5s)) << "the form is at " << Origin();
  ASSERT_TRUE(ShowsRestingLook(Moved));
  ClickExit(Moved, Scaled(ExitButton, Case.Scale));
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory));
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledDesktop, testing::ValuesIn(ScaleCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// The compositing manager stops and starts while the program runs: within
// moments the form shows the other presentation at the same place, exactly
// as that presentation shows it from the start, and the stub library comes
// and goes with the snapshot path. Under openbox the new window must get
// the borderless hints again, or it would come back framed and elsewhere.

class CompositorComesAndGoes : public OnDesktop, public testing::WithParamInterface<const char*> {
 protected:
  // Only the stub library, holding the image, is in the current directory.
  ::testing::AssertionResult HoldsTheStubLibraryAlone() {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(WorkingDirectory))
      Names.push_back(Entry.path().filename());
    if (Names != std::vector<std::string>{"user32.dll"})
      return ::testing::AssertionFailure() << Names.size() << " entries in the current directory";
    if (readTextFile(WorkingDirectory / "user32.dll") != readTextFile(STUB_IMAGE_PATH))
      return ::testing::AssertionFailure() << "user32.dll differs from the stub library's image";
    return ::testing::AssertionSuccess();
  }
};

TEST_P(CompositorComesAndGoes, TheFormFollowsWithThePresentationOfThatDesktop) {
  Begin(DesktopNamed(GetParam()));
  const Point Start = Origin();
  ASSERT_EQ(DepthOf(Form), 32);
  ASSERT_TRUE(ShowsRestingLook(Start));
  ASSERT_TRUE(std::filesystem::is_empty(WorkingDirectory));

  const SnapshotTest::TExpectedComposite SnapshotAtStart = SnapshotLook(Start);
  const auto Stopped = Desktop->StopPicom();
  EXPECT_TRUE(ShowsSnapshotLook(SnapshotAtStart, 5s));
  std::cout << GetParam() << ": compositor gone, snapshot look " << MillisecondsSince(Stopped)
            << " ms after the selection lost its owner" << std::endl;
  Form = ShownForm();
  EXPECT_EQ(DepthOf(Form), 24);
  EXPECT_EQ(Origin(), Start);
  EXPECT_TRUE(waitUntil([&] { return bool(HoldsTheStubLibraryAlone()); }, 2s)) << HoldsTheStubLibraryAlone();
  // And it stays so: the refreshes that follow blend over the same display.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(ShowsSnapshotLook(SnapshotAtStart, 0ms));

  Desktop->StartPicom();
  const auto Started = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitUntil([&] { return DepthOf(ShownForm()) == 32; }, 5s, 5ms)) << "no window with alpha came";
  const long NewWindow = MillisecondsSince(Started);
  EXPECT_TRUE(ShowsRestingLook(
      Start, [this](Point P) { return BeforeAt(P); }, 5s));
  std::cout << GetParam() << ": compositor back, window with alpha " << NewWindow << " ms and layered look "
            << MillisecondsSince(Started) << " ms after the selection got its owner" << std::endl;
  Form = ShownForm();
  EXPECT_EQ(Origin(), Start);
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory)) << "the stub library stayed";
  ClickExit(Start);
}

INSTANTIATE_TEST_SUITE_P(Desktops, CompositorComesAndGoes, testing::Values("NoWindowManagerPicom", "OpenboxPicom"),
                         [](const auto& Info) { return std::string(Info.param); });

// Started without a compositor, the form is dragged; a compositor that
// starts during the drag changes nothing until the button is released, and
// then the form changes at its new place.
TEST_F(OnDesktop, ACompositorThatStartsDuringADragTakesOverAfterTheRelease) {
  Begin(NoWindowManagerNoCompositor);
  const Point Start = Origin();
  ASSERT_TRUE(ShowsSnapshotLook(SnapshotLook(Start)));
  ASSERT_FALSE(std::filesystem::is_empty(WorkingDirectory));
  const xcb_window_t Opaque = Form;
  ASSERT_EQ(DepthOf(Opaque), 24);

  const Point Grip = Plus(Start, OpaqueIn({10, 85, 60, 12}));
  Mouse->moveTo(Grip);
  Mouse->press();
  std::this_thread::sleep_for(100ms);
  for (int Step = 1; Step <= 10; ++Step) {
    Mouse->moveTo(Plus(Grip, {DragBy.x * Step / 10, DragBy.y * Step / 10}));
    std::this_thread::sleep_for(20ms);
  }
  Desktop->StartPicom();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ShownForm(), Opaque) << "the form changed its window during the drag";
  EXPECT_FALSE(std::filesystem::is_empty(WorkingDirectory)) << "the stub library went during the drag";

  Mouse->release();
  const auto Released = std::chrono::steady_clock::now();
  PointerAside();
  const Point Moved = Plus(Start, DragBy);
  EXPECT_TRUE(waitUntil([&] { return DepthOf(ShownForm()) == 32; }, 5s, 5ms)) << "no window with alpha came";
  Form = ShownForm();
  EXPECT_EQ(Origin(), Moved);
  EXPECT_TRUE(ShowsRestingLook(
      Moved, [this](Point P) { return BeforeAt(P); }, 5s));
  std::cout << "layered look at the new place " << MillisecondsSince(Released) << " ms after the release" << std::endl;
  EXPECT_TRUE(std::filesystem::is_empty(WorkingDirectory)) << "the stub library stayed";
  ClickExit(Moved);
}

}  // namespace
