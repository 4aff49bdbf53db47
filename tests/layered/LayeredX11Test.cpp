// The program's layered presentation on a private Xvfb with a compositing
// manager (plain xcompmgr) over a background whose every pixel is known:
// what the screen shows at rest and during a drag, where presses go, that
// the one window moves, and that "EXIT" still ends the program.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "FormOnScreen.h"

using namespace x11test;
using namespace LayeredExpectation;
using namespace std::chrono_literals;

namespace {

constexpr Point DragBy{100, 50};
constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";

const TExpectedPicture& Expected() {
  static const TExpectedPicture Picture(ARTWORK_DIR "/Final.bmp", FormBounds.width, FormBounds.height);
  return Picture;
}

Point Plus(Point A, Point B) { return {A.x + B.x, A.y + B.y}; }

// Form pixel of the picture chosen by a rule, away from the controls;
// searched from the bottom-right corner, where the shadow lies.
Point FindFormPixel(const std::function<bool(int Alpha, Point)>& Wanted) {
  for (int Y = FormBounds.height - 1; Y >= 0; --Y)
    for (int X = FormBounds.width - 1; X >= 0; --X)
      if (!UnderAControl({X, Y}) && Wanted(Expected().Alpha(X, Y), {X, Y})) return {X, Y};
  throw std::runtime_error("no such pixel in the picture");
}

// What happens to some windows, in order, as the server tells a connection
// of our own: nothing is missed between two looks, unlike polling.
class TWindowEvents {
 public:
  TWindowEvents(const std::string& Display, std::initializer_list<xcb_window_t> Windows) : x_(Display) {
    const uint32_t Mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (xcb_window_t Window : Windows) {
      xcb_change_window_attributes(x_.get(), Window, XCB_CW_EVENT_MASK, &Mask);
      positions_[Window] = FormBounds.topLeft();
    }
    x_.sync();
  }
  // Takes in what has arrived so far.
  void Drain() {
    x_.sync();
    while (XcbReply<xcb_generic_event_t> Event{xcb_poll_for_event(x_.get())}) {
      switch (Event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
          ++maps_[reinterpret_cast<const xcb_map_notify_event_t*>(Event.get())->window];
          break;
        case XCB_CONFIGURE_NOTIFY: {
          const auto* C = reinterpret_cast<const xcb_configure_notify_event_t*>(Event.get());
          Point& Last = positions_[C->window];
          if (Last != Point{C->x, C->y}) ++moves_[C->window];
          Last = {C->x, C->y};
          break;
        }
        default:
          break;
      }
    }
  }
  int Maps(xcb_window_t Window) { return maps_[Window]; }
  int Moves(xcb_window_t Window) { return moves_[Window]; }

 private:
  XConnection x_;
  std::map<xcb_window_t, Point> positions_;
  std::map<xcb_window_t, int> maps_, moves_;
};

// An opaque pixel of the picture inside Area (form coordinates).
Point FirstOpaqueIn(const Rect& Area) {
  for (int Y = Area.y; Y < Area.y + Area.height; ++Y)
    for (int X = Area.x; X < Area.x + Area.width; ++X)
      if (Expected().Alpha(X, Y) == 255) return {X, Y};
  throw std::runtime_error("no opaque pixel there");
}

class LayeredOnX : public testing::Test {
 protected:
  void SetUp() override {
    // With a runtime folder of its own, Qt has nothing to warn about: any
    // line on stderr is then worth a look.
    const auto runtime = Session.Folder() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    Session.Start({}, {{"XDG_RUNTIME_DIR", runtime.string()}});
    Form = Session.WaitForWindowTitled(FormCaption, 15s);
  }

  void TearDown() override {
    if (HasFailure()) Session.KeepForInspection();
  }

  static std::string SessionName() {
    std::string name = std::string("layered-") + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
  }

  Rect Where(xcb_window_t window) { return Session.Windows().geometry(window).value_or(Rect{}); }

  TFormComparison CompareFormAt(Point Origin, int ConstantAlpha, double Tolerance, const Image* Resting = nullptr) {
    const Image Shown = captureRect(Session.X(), {Origin.x, Origin.y, FormBounds.width, FormBounds.height});
    return CompareForm(Expected(), Shown, Origin, Session.Background(), ConstantAlpha, Tolerance, Resting,
                       FormBounds.topLeft());
  }

  // Waits until the form area at Origin shows the resting picture, the
  // controls drawn over it.
  ::testing::AssertionResult ShowsRestingPicture(Point Origin) {
    TFormComparison Last;
    bool Controls = false;
    const bool Shown = waitUntil(
        [&] {
          const Image Screen = captureRect(Session.X(), {Origin.x, Origin.y, FormBounds.width, FormBounds.height});
          Last = CompareForm(Expected(), Screen, Origin, Session.Background(), 255, 1);
          Controls = ControlsDrawn(Expected(), Screen, Origin, Session.Background());
          return Last.Passed() && Controls;
        },
        10s, 20ms);
    if (Shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "resting picture at " << Origin << ": " << Last.Report()
                                         << (Controls ? "" : "; the controls are not drawn");
  }

  void ClickExitAt(Point Origin) {
    Session.Mouse().click(Plus(Origin, ExitButton), 1, 100ms);
    const auto Status = Session.Program().waitForExit(10s);
    ASSERT_TRUE(Status) << "still running 10 s after the click on EXIT";
    EXPECT_EQ(*Status, ExitStatus::exited(0));
    EXPECT_EQ(Session.Program().readStderr(), "");
  }

  TProgramSession Session{LUCENTA12_PATH, {.Name = SessionName(), .Server = {.compositor = true}}};
  xcb_window_t Form = XCB_NONE;
};

}  // namespace

TEST_F(LayeredOnX, OneWindowWithAnAlphaChannelAtTheFormsPlaceTakesThePointerWhereThePictureIsSeen) {
  EXPECT_EQ(Where(Form), FormBounds);
  EXPECT_EQ(Session.Depth(Form), 32);
  EXPECT_EQ(Session.ViewableWindowCount(), 1);
  // Nothing is written beside the program on this path.
  EXPECT_TRUE(std::filesystem::is_empty(Session.WorkFolder()));

  // The window shows all its pixels (a compositor's shadow under its extent
  // would show through holes) and takes the pointer wherever the picture is
  // not fully transparent.
  const Point Corner{0, 0};
  const Point Shadow = FindFormPixel([](int A, Point) { return A > 0 && A < 128; });
  const Point Panel = FindFormPixel([](int A, Point P) { return A == 255 && P.x < 200; });
  ASSERT_EQ(Expected().Alpha(Corner.x, Corner.y), 0);
  const auto Input = Session.Windows().shapeRectangles(Form, ShapeKind::Input);
  const auto Bounding = Session.Windows().shapeRectangles(Form, ShapeKind::Bounding);
  EXPECT_EQ(shapeArea(Bounding), FormBounds.area());
  EXPECT_FALSE(shapeContains(Input, Corner));
  EXPECT_TRUE(shapeContains(Input, Shadow)) << Shadow;
  EXPECT_TRUE(shapeContains(Input, Panel)) << Panel;
  long Seen = 0;
  for (int Row = 0; Row < FormBounds.height; ++Row)
    for (int Column = 0; Column < FormBounds.width; ++Column) Seen += Expected().Alpha(Column, Row) > 0;
  EXPECT_EQ(shapeArea(Input), Seen);
}

TEST_F(LayeredOnX, TheScreenShowsThePremultipliedPictureCompositedOverTheBackground) {
  ASSERT_TRUE(ShowsRestingPicture(FormBounds.topLeft()));
  // Every pixel outside the controls was compared, and the comparison tells
  // the resting look from the drag's.
  long Controls = 0;
  for (int Row = 0; Row < FormBounds.height; ++Row)
    for (int Column = 0; Column < FormBounds.width; ++Column) Controls += UnderAControl({Column, Row});
  EXPECT_EQ(CompareFormAt(FormBounds.topLeft(), 255, 1).Checked(), FormBounds.area() - Controls);
  EXPECT_FALSE(CompareFormAt(FormBounds.topLeft(), 200, 2).Passed());
}

struct TCornerCase {
  const char* Name;
  Point FormPoint;
};
void PrintTo(const TCornerCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ClickThroughCorner : public LayeredOnX, public testing::WithParamInterface<TCornerCase> {};

// A press goes to one window only: the background receiving it proves that
// the program never saw it, and the layer stays where it is.
TEST_P(ClickThroughCorner, ReachesTheBackgroundAndStartsNoDrag) {
  const Point FormPoint = GetParam().FormPoint;
  ASSERT_EQ(Expected().Alpha(FormPoint.x, FormPoint.y), 0) << "not a fully transparent pixel";
  ASSERT_TRUE(ShowsRestingPicture(FormBounds.topLeft()));
  const uint32_t Mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
  xcb_change_window_attributes(Session.X().get(), Session.Background().window(), XCB_CW_EVENT_MASK, &Mask);
  Session.X().sync();
  TWindowEvents Events(Session.DisplayName(), {Form});

  const Point At = Plus(FormBounds.topLeft(), FormPoint);
  Session.Mouse().moveTo(At);
  Session.Mouse().press(1);
  std::optional<Point> PressedAt;
  const bool Delivered = waitUntil(
      [&] {
        while (XcbReply<xcb_generic_event_t> Event{xcb_poll_for_event(Session.X().get())}) {
          if ((Event->response_type & 0x7f) != XCB_BUTTON_PRESS) continue;
          const auto* Press = reinterpret_cast<const xcb_button_press_event_t*>(Event.get());
          if (Press->event == Session.Background().window()) PressedAt = Point{Press->event_x, Press->event_y};
        }
        return PressedAt.has_value();
      },
      5s);
  Session.Mouse().release(1);
  ASSERT_TRUE(Delivered) << "the background never got the press";
  EXPECT_EQ(*PressedAt, At);
  EXPECT_EQ(Where(Form), FormBounds);
  ClickExitAt(FormBounds.topLeft());
  // Whatever the program did about the press came before its end.
  Events.Drain();
  EXPECT_EQ(Events.Maps(Form), 0);
  EXPECT_EQ(Events.Moves(Form), 0);
}

INSTANTIATE_TEST_SUITE_P(Corners, ClickThroughCorner,
                         testing::Values(TCornerCase{"TopLeft", {0, 0}}, TCornerCase{"TopRight", {259, 0}},
                                         TCornerCase{"BottomLeft", {0, 126}}, TCornerCase{"BottomRight", {259, 126}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TDragCase {
  const char* Name;
  // Picks the form pixel to press on.
  std::function<Point()> PressPoint;
  // false: the pointer moves on right after the press, as a hand does,
  // while the program may still be building the drag image.
  bool WaitForTheDrag = true;
};
void PrintTo(const TDragCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DragFrom : public LayeredOnX, public testing::WithParamInterface<TDragCase> {};

TEST_P(DragFrom, MovesTheWindowShowingTheDragImageAtTwoHundredMeanwhile) {
  const Point Pressed = GetParam().PressPoint();
  SCOPED_TRACE(testing::Message() << "pressed at form point " << Pressed << ", alpha "
                                  << int(Expected().Alpha(Pressed.x, Pressed.y)));
  const Point Start = Plus(FormBounds.topLeft(), Pressed);
  const Point Moved = Plus(FormBounds.topLeft(), DragBy);
  ASSERT_TRUE(ShowsRestingPicture(FormBounds.topLeft()));
  const Image Resting = captureRect(Session.X(), FormBounds);

  Session.Mouse().moveTo(Start);
  Session.Mouse().press(1);
  if (GetParam().WaitForTheDrag) {
    const bool Started =
        waitUntil([&] { return CompareFormAt(FormBounds.topLeft(), 200, 2, &Resting).Passed(); }, 10s, 20ms);
    if (!Started) Session.Mouse().release(1);
    ASSERT_TRUE(Started) << "the press at " << Start << " started no drag";
  }
  constexpr int Steps = 10;
  for (int Step = 1; Step <= Steps; ++Step) {
    Session.Mouse().moveTo({Start.x + DragBy.x * Step / Steps, Start.y + DragBy.y * Step / Steps});
    std::this_thread::sleep_for(15ms);
  }
  const bool Followed = waitUntil([&] { return Where(Form).topLeft() == Moved; }, 10s);
  TFormComparison During;
  const bool DragImageShown =
      Followed && waitUntil([&] { return (During = CompareFormAt(Moved, 200, 2, &Resting)).Passed(); }, 10s, 20ms);
  Session.Mouse().release(1);
  ASSERT_TRUE(Followed) << "the form is at " << Where(Form);
  EXPECT_TRUE(DragImageShown) << During.Report();

  const Rect Target{Moved.x, Moved.y, FormBounds.width, FormBounds.height};
  EXPECT_TRUE(ShowsRestingPicture(Moved));
  EXPECT_EQ(Where(Form), Target);
  EXPECT_EQ(Session.ViewableWindowCount(), 1);
  ClickExitAt(Moved);
}

INSTANTIATE_TEST_SUITE_P(
    PressPoints, DragFrom,
    testing::Values(
        TDragCase{"Panel", [] { return FindFormPixel([](int A, Point P) { return A == 255 && P.x < 200; }); }},
        TDragCase{"Shadow", [] { return FindFormPixel([](int A, Point) { return A > 0 && A < 128; }); }},
        TDragCase{"Rim", [] { return FindFormPixel([](int A, Point) { return A == 254; }); }},
        TDragCase{"Label",
                  [] {
                    return FirstOpaqueIn({Controls[0].x + 4, Controls[0].y + 3, 20, 8});
                  }},
        TDragCase{"PanelMovingAtOnce",
                  [] { return FindFormPixel([](int A, Point P) { return A == 255 && P.x < 200; }); }, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LayeredOnX, RightAndMiddleDragsLeaveTheWindowInPlace) {
  ASSERT_TRUE(ShowsRestingPicture(FormBounds.topLeft()));
  const Point Start = Plus(FormBounds.topLeft(), FindFormPixel([](int A, Point P) { return A == 255 && P.x < 200; }));
  TWindowEvents Events(Session.DisplayName(), {Form});
  for (int Button : {3, 2}) {
    SCOPED_TRACE(Button == 3 ? "right" : "middle");
    Session.Mouse().moveTo(Start);
    Session.Mouse().press(Button);
    for (int Step = 1; Step <= 10; ++Step) {
      Session.Mouse().moveTo({Start.x + DragBy.x * Step / 10, Start.y + DragBy.y * Step / 10});
      std::this_thread::sleep_for(15ms);
    }
    Session.Mouse().release(Button);
    EXPECT_EQ(Where(Form), FormBounds);
  }
  EXPECT_TRUE(ShowsRestingPicture(FormBounds.topLeft()));
  ClickExitAt(FormBounds.topLeft());
  // The presses were handled before the click on EXIT.
  Events.Drain();
  EXPECT_EQ(Events.Maps(Form), 0);
  EXPECT_EQ(Events.Moves(Form), 0);
}

TEST_F(LayeredOnX, AClickOnExitEndsTheProgramWithStatusZero) {
  ASSERT_TRUE(ShowsRestingPicture(FormBounds.topLeft()));
  ClickExitAt(FormBounds.topLeft());
  EXPECT_FALSE(Session.Windows().exists(Form));
  EXPECT_TRUE(std::filesystem::is_empty(Session.WorkFolder()));
}
