// The program on a real X server without a compositor (a private Xvfb, no
// window manager), over the harness's background pattern: what the form
// shows, to the byte, and when it makes its composites.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "ExpectedLook.h"
#include "FormGeometry.h"
#include "SnapshotScreen.h"

using namespace SnapshotTest;
using namespace x11test;
using namespace std::chrono_literals;

namespace {

// Where the description places the form.
const Point StartPlace = FormGeometry::MainForm().Bounds.topLeft();

double MillisecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

std::string Describe(const std::vector<PixelMismatch>& Mismatches) {
  std::ostringstream Out;
  for (const PixelMismatch& M : Mismatches) Out << M << "\n";
  return Out.str();
}

class SnapshotOnX : public testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    Screen = std::make_unique<TSnapshotScreen>(
        TSnapshotScreenOptions{.ArtifactPrefix = std::string("snapshot-") + Info->name()});
    ASSERT_TRUE(Screen->StartedAndSettled()) << "the form never appeared or never stopped compositing";
  }

  void TearDown() override {
    if (HasFailure() && Screen) Screen->KeepEvidence();
  }

  TExpectedComposite ExpectedAt(Point Origin) { return {Origin, Screen->ScreenWidth(), Screen->ScreenHeight()}; }

  // A point of the panel where a press reaches the form: fully opaque and
  // on no control.
  static Point PanelPoint(Point Around) {
    const TPreparedPicture& Picture = PreparedPicture();
    for (int Radius = 0; Radius < 40; ++Radius)
      for (int Y = Around.y - Radius; Y <= Around.y + Radius; ++Y)
        for (int X = Around.x - Radius; X <= Around.x + Radius; ++X)
          if (X >= 0 && Y >= 0 && X < Picture.Width() && Y < Picture.Height() && Picture.AlphaAt({X, Y}) == 255 &&
              !InControl({X, Y}))
            return {X, Y};
    throw std::runtime_error("no opaque panel point there");
  }

  // Waits for the composite that the last trigger caused; how long it took.
  std::optional<double> CompositeAfter(std::chrono::steady_clock::time_point Trigger,
                                       std::chrono::milliseconds Timeout = 5s) {
    if (!waitUntil([&] { return Screen->Marker().FormAbove(Screen->Form()); }, Timeout, 1ms)) return std::nullopt;
    return MillisecondsSince(Trigger);
  }

  std::unique_ptr<TSnapshotScreen> Screen;
};

}  // namespace

TEST_F(SnapshotOnX, TheFormShowsThePictureBlendedOverTheBackgroundWithHolesWhereItIsTransparent) {
  ASSERT_EQ(Screen->FormBounds(), FormGeometry::MainForm().Bounds);
  const TExpectedComposite Expected = ExpectedAt(StartPlace);
  EXPECT_TRUE(Screen->Shows(Expected)) << Describe(Screen->Mismatches(Expected));

  // The key-coloured pixels are cut out of the window, for the eye and for
  // the pointer; every other pixel belongs to it.
  const TPreparedPicture& Picture = PreparedPicture();
  for (const ShapeKind Kind : {ShapeKind::Bounding, ShapeKind::Input}) {
    const std::vector<Rect> Shape = Screen->Windows().shapeRectangles(Screen->Form(), Kind);
    int Holes = 0, Wrong = 0;
    for (int Y = 0; Y < Picture.Height(); ++Y)
      for (int X = 0; X < Picture.Width(); ++X) {
        if (InControl({X, Y})) continue;
        const bool Hole = Picture.IsKey({X, Y});
        Holes += Hole;
        if (shapeContains(Shape, {X, Y}) == Hole && ++Wrong <= 5)
          ADD_FAILURE() << (Kind == ShapeKind::Bounding ? "bounding" : "input") << " shape at " << Point{X, Y}
                        << (Hole ? " keeps a hole" : " cuts a pixel of the picture");
      }
    EXPECT_EQ(Wrong, 0);
    EXPECT_GT(Holes, 500) << "the picture's transparent corners and edges";
  }
}

// The composite must always blend over the display as it is without the
// form: were the form's own previous look taken for the background, every
// refresh would darken the shadow further.
TEST_F(SnapshotOnX, TenRefreshesLeaveEveryPixelAsTheFirstCompositeMadeIt) {
  const TExpectedComposite Expected = ExpectedAt(StartPlace);
  ASSERT_TRUE(Screen->Shows(Expected)) << Describe(Screen->Mismatches(Expected));
  // Somewhere on the background, far from the form.
  const Point Elsewhere{900, 700};
  // A window of another program that takes the focus (no window manager
  // here gives it on a click).
  BackgroundWindow Other(Screen->Server().displayName(), Rect{700, 500, 100, 80});
  for (int Refresh = 1; Refresh <= 10; ++Refresh) {
    SCOPED_TRACE("refresh " + std::to_string(Refresh));
    Screen->Marker().Arm();
    const auto Trigger = std::chrono::steady_clock::now();
    if (Refresh % 2) {
      Screen->Mouse().click(Elsewhere);
    } else {
      Screen->GiveFocusTo(Other.window());
    }
    ASSERT_TRUE(CompositeAfter(Trigger)) << "no composite followed";
    // The composite is on screen at the latest when the form's window has
    // been repainted; a darker shadow, once there, stays until the next one.
    ASSERT_TRUE(Screen->Shows(Expected, 5s)) << Describe(Screen->Mismatches(Expected));
  }
  // The form is left inactive: its refreshes go on, every one exact.
  EXPECT_EQ(Describe(Screen->Mismatches(Expected)), "");
}

TEST_F(SnapshotOnX, AfterADragTheCompositeShowsTheBackgroundAtTheNewPlace) {
  const Point Grip = PanelPoint({200, 90});
  const Point From{StartPlace.x + Grip.x, StartPlace.y + Grip.y};
  // Worked out first: the time after the release is the program's.
  const TExpectedComposite Expected = ExpectedAt({StartPlace.x + 100, StartPlace.y + 50});
  Screen->Mouse().drag(From, {From.x + 100, From.y + 50});
  const auto Released = std::chrono::steady_clock::now();
  const bool Shown = Screen->Shows(Expected, 10s, 1ms);
  const double Elapsed = MillisecondsSince(Released);
  ASSERT_TRUE(Shown) << "at " << Screen->FormBounds() << "\n" << Describe(Screen->Mismatches(Expected));
  std::cout << "new composite on screen " << Elapsed << " ms after the release" << std::endl;
  EXPECT_EQ(Screen->Focus(), Screen->Form());
}

TEST_F(SnapshotOnX, AFormPartlyOffTheScreenShowsTheBackgroundExactlyOnScreen) {
  // Pressed far enough right and down to drag it 200 left and 150 up.
  const Point Grip = PanelPoint({215, 95});
  const Point From{StartPlace.x + Grip.x, StartPlace.y + Grip.y};
  ASSERT_GE(From.x, 200);
  ASSERT_GE(From.y, 150);
  Screen->Mouse().drag(From, {From.x - 200, From.y - 150});
  const TExpectedComposite Expected = ExpectedAt({StartPlace.x - 200, StartPlace.y - 150});
  EXPECT_TRUE(Screen->Shows(Expected, 10s)) << "at " << Screen->FormBounds() << "\n"
                                            << Describe(Screen->Mismatches(Expected));
  // And back: what it covered at the edge is shown as it is.
  Screen->Mouse().drag({From.x - 200, From.y - 150}, From);
  const TExpectedComposite Back = ExpectedAt(StartPlace);
  EXPECT_TRUE(Screen->Shows(Back, 10s)) << "at " << Screen->FormBounds() << "\n" << Describe(Screen->Mismatches(Back));
}

struct THoldCase {
  const char* Name;
  // The form loses the focus to another window while the button is held.
  bool FocusTakenWhileHeld;
};

void PrintTo(const THoldCase& Case, std::ostream* Out) { *Out << Case.Name; }

class HeldButton : public SnapshotOnX, public testing::WithParamInterface<THoldCase> {};

TEST_P(HeldButton, PostponesTheCompositeUntilTheRelease) {
  BackgroundWindow Other(Screen->Server().displayName(), Rect{700, 500, 100, 80});
  Screen->Marker().Arm();
  Screen->Mouse().moveTo({750, 540});
  Screen->Mouse().press();
  if (GetParam().FocusTakenWhileHeld) Screen->GiveFocusTo(Other.window());
  // Well past the 500 ms that an activation change waits, and many polls.
  const bool CompositeWhileHeld = waitUntil([&] { return Screen->Marker().FormAbove(Screen->Form()); }, 1500ms);
  Screen->Mouse().release();
  const auto Released = std::chrono::steady_clock::now();
  EXPECT_FALSE(CompositeWhileHeld) << "a composite came while the button was held";
  const auto Delay = CompositeAfter(Released);
  ASSERT_TRUE(Delay) << "no composite after the release";
  std::cout << "composite " << *Delay << " ms after the release" << std::endl;
  const TExpectedComposite Expected = ExpectedAt(StartPlace);
  EXPECT_TRUE(Screen->Shows(Expected, 5s)) << Describe(Screen->Mismatches(Expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldButton,
                         testing::Values(THoldCase{"OverAnotherWindow", false},
                                         THoldCase{"OverAnotherWindowThatTakesTheFocus", true}),
                         [](const testing::TestParamInfo<THoldCase>& Info) { return std::string(Info.param.Name); });

// A click on another program's window that takes the focus: the form is
// deactivated, and a composite follows, which leaves the focus where the
// user put it.
TEST_F(SnapshotOnX, AClickOnAnotherWindowThatTakesTheFocusBringsACompositeAndKeepsTheFocusThere) {
  BackgroundWindow Other(Screen->Server().displayName(), Rect{700, 500, 100, 80});
  ASSERT_EQ(Screen->Focus(), Screen->Form());
  Screen->Marker().Arm();
  Screen->Mouse().moveTo({750, 540});
  Screen->Mouse().press();
  Screen->GiveFocusTo(Other.window());
  std::this_thread::sleep_for(Pointer::kDefaultHold);
  Screen->Mouse().release();
  const auto Released = std::chrono::steady_clock::now();
  const auto Delay = CompositeAfter(Released);
  ASSERT_TRUE(Delay) << "no composite after the click";
  std::cout << "composite " << *Delay << " ms after the release" << std::endl;
  // Later refreshes come and go too.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(Screen->Focus(), Other.window()) << "the form took the focus";
}

// An activation change alone, without any button: the composite comes with
// the poll's longer interval.
TEST_F(SnapshotOnX, LosingTheFocusWithoutAClickBringsACompositeAndKeepsTheFocusThere) {
  BackgroundWindow Other(Screen->Server().displayName(), Rect{700, 500, 100, 80});
  Screen->Marker().Arm();
  Screen->GiveFocusTo(Other.window());
  const auto Taken = std::chrono::steady_clock::now();
  const auto Delay = CompositeAfter(Taken);
  ASSERT_TRUE(Delay) << "no composite after the focus went elsewhere";
  std::cout << "composite " << *Delay << " ms after the focus went" << std::endl;
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(Screen->Focus(), Other.window()) << "the form took the focus";
}

// The screen changes size (RandR): a composite follows, blended over the
// display as it is without the form; no ghost of the form's own look.
TEST_F(SnapshotOnX, AScreenOfAnotherSizeBringsACompositeAsExactAsBefore) {
  const TExpectedComposite Expected = ExpectedAt(StartPlace);
  ASSERT_TRUE(Screen->Shows(Expected)) << Describe(Screen->Mismatches(Expected));
  const auto Xrandr = [&](std::vector<std::string> Arguments) {
    ChildProcess Tool(ChildProcessOptions{.program = "xrandr",
                                          .arguments = std::move(Arguments),
                                          .environment = {{"DISPLAY", Screen->Server().displayName()}},
                                          .outputDirectory = Screen->Server().logDirectory()});
    const auto Status = Tool.waitForExit(10s);
    return Status && *Status == ExitStatus::exited(0);
  };
  ASSERT_TRUE(Xrandr({"--newmode", "1000x800", "60", "1000", "1000", "1000", "1000", "800", "800", "800", "800"}));
  ASSERT_TRUE(Xrandr({"--addmode", "screen", "1000x800"}));
  for (const char* Mode : {"1000x800", "1280x1024"}) {
    SCOPED_TRACE(Mode);
    Screen->Marker().Arm();
    const auto Changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(Xrandr({"--output", "screen", "--mode", Mode}));
    ASSERT_TRUE(CompositeAfter(Changed)) << "no composite followed the change";
    EXPECT_TRUE(Screen->Shows(Expected, 5s)) << Describe(Screen->Mismatches(Expected));
  }
}
