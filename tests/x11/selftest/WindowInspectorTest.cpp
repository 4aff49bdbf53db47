/*
 * Checks what WindowInspector reports about windows whose names, geometry, nesting and shape the
 * test sets through the client's command line. A typical test starts a client, finds its window by
 * name, waits until it is viewable and then compares the answers with those arguments. Where
 * stacking and shapes matter, the answers are also held against captured pixels. Clients live in
 * other processes, so changes such as mapping, painting or vanishing are polled for instead of
 * being assumed.
 */
#include "TestSupport.h"

namespace x11test {
namespace {

// One server and inspector for each test; clients are started per test.
class WindowInspectorTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    server = std::make_unique<XServer>(serverOptions());
    background = std::make_unique<BackgroundWindow>(server->displayName());
    x = std::make_unique<XConnection>(server->displayName());
    windows = std::make_unique<WindowInspector>(*x);
  }

  // Found and mapped: its set-up is complete, as mapping comes last.
  std::optional<xcb_window_t> viewableWindowNamed(const std::string& name) {
    auto window = windows->findByName(name);
    // No window and a window that does not become viewable give the same empty result; callers
    // must check it before use.
    if (window && !windows->waitUntilViewable(*window)) return std::nullopt;
    return window;
  }

  std::unique_ptr<XServer> server;
  std::unique_ptr<BackgroundWindow> background;
  std::unique_ptr<XConnection> x;
  std::unique_ptr<WindowInspector> windows;
};

TEST_F(WindowInspectorTest, FindsAWindowByEitherNamePropertyAndByItsProcess) {
  struct Case {
    const char* property;
    const char* name;
  };
  // The last name is cut in two because a hex escape would swallow the c and e of "centa" as
  // further digits.
  const Case cases[] = {
      {"wm", "only WM_NAME"},
      {"net", "only _NET_WM_NAME"},
      {"both", "both names"},
      {"net",
       "L\xc3\xbc"
       "centa \xe2\x9c\x93"},  // UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = startClient(*server, {"--name", c.name, "--name-property", c.property});
    const auto byName = viewableWindowNamed(c.name);
    ASSERT_TRUE(byName);
    EXPECT_EQ(windows->name(*byName), c.name);
    EXPECT_EQ(windows->pid(*byName), client->pid());
    EXPECT_EQ(windows->findByPid(client->pid()), byName);
    EXPECT_EQ(windows->windowsNamed(c.name), std::vector<xcb_window_t>{*byName});
  }
  // A name that is only a prefix of a window's name is no match.
  auto client = startClient(*server, {"--name", "prefix and more"});
  // Only once this window is found does an empty answer for the prefix mean anything.
  ASSERT_TRUE(viewableWindowNamed("prefix and more"));
  EXPECT_TRUE(windows->windowsNamed("prefix").empty());
}

TEST_F(WindowInspectorTest, GivesUpAfterTheTimeoutWhenNothingMatches) {
  auto client = startClient(*server, {"--name", "present"});
  ASSERT_TRUE(windows->findByName("present"));
  // The plus turns the lambdas into function pointers of one type, which a braced list needs.
  for (auto search : {+[](WindowInspector& w) { return w.findByName("absent", 300ms); },
                      +[](WindowInspector& w) { return w.findByPid(1, 300ms); }}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(search(*windows).has_value());
    const auto waited = millisecondsSince(start);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 2000);
  }
}

TEST_F(WindowInspectorTest, ReadsGeometryInRootCoordinates) {
  struct Case {
    const char* geometry;
    // Not clipped: the last case ends at 1200 + 200 = 1400, past the 1280 wide screen, and must
    // still read 200 wide.
    Rect expected;
  };
  const Case cases[] = {
      {"123x77+45+67", {45, 67, 123, 77}},
      {"1x1+0+0", {0, 0, 1, 1}},
      {"200x100+1200+1000", {1200, 1000, 200, 100}},  // partly off screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry);
    auto client = startClient(*server, {"--name", "geometry", "--geometry", c.geometry});
    const auto window = viewableWindowNamed("geometry");
    ASSERT_TRUE(window);
    EXPECT_EQ(windows->geometry(*window), c.expected);
    client->terminate();
    // The next case uses the same name, so the old window must be gone or the search could return
    // it.
    ASSERT_TRUE(waitUntil([&] { return !windows->exists(*window); }, 5s));
  }
}

TEST_F(WindowInspectorTest, PlacesANestedWindowOnTheRootAndFindsItsTopLevel) {
  auto client = startClient(*server, {"--name", "outer", "--geometry", "200x100+300+250", "--child-at", "17,9"});
  const auto outer = viewableWindowNamed("outer");
  const auto inner = viewableWindowNamed("outer/child");
  ASSERT_TRUE(outer && inner);
  // X keeps a position relative to the parent: 300 + 17 = 317 and 250 + 9 = 259 on the root.
  EXPECT_EQ(windows->geometry(*inner), (Rect{317, 259, 20, 10}));
  EXPECT_EQ(windows->topLevelAncestor(*inner), *outer);
  EXPECT_EQ(windows->topLevelAncestor(*outer), *outer);
  const auto order = windows->stackingOrder();
  EXPECT_EQ(std::find(order.begin(), order.end(), *inner), order.end());  // not a top-level
}

TEST_F(WindowInspectorTest, TellsWhenAWindowBecomesViewableAndWhenItIsGone) {
  auto client = startClient(*server, {"--name", "late", "--map-after", "400"});
  const auto start = std::chrono::steady_clock::now();
  const auto window = windows->findByName("late");
  ASSERT_TRUE(window);
  EXPECT_TRUE(windows->exists(*window));
  // Holds only if the search returns within the 400 ms before mapping.
  EXPECT_FALSE(windows->isViewable(*window));
  ASSERT_TRUE(waitUntil([&] { return windows->isViewable(*window); }, 5s));
  // The clock started after the client did, so up to 100 ms of the 400 are allowed to be lost.
  EXPECT_GE(millisecondsSince(start), 300);

  client->terminate();
  ASSERT_TRUE(waitUntil([&] { return !windows->exists(*window); }, 5s));
  // An id whose window is gone must give empty answers, not errors.
  EXPECT_FALSE(windows->isViewable(*window));
  EXPECT_FALSE(windows->geometry(*window).has_value());
  EXPECT_FALSE(windows->pid(*window).has_value());
  EXPECT_EQ(windows->name(*window), "");
  EXPECT_TRUE(windows->shapeRectangles(*window, ShapeKind::Bounding).empty());
}

TEST_F(WindowInspectorTest, ListsTopLevelsBottomToTop) {
  auto lower =
      startClient(*server, {"--name", "lower", "--geometry", "200x150+100+100", "--colour", "ff0000"}, "lower");
  // The upper client starts only after this one is viewable, which fixes the order.
  const auto lowerWindow = viewableWindowNamed("lower");
  ASSERT_TRUE(lowerWindow);
  auto upper =
      startClient(*server, {"--name", "upper", "--geometry", "200x150+200+150", "--colour", "0000ff"}, "upper");
  const auto upperWindow = viewableWindowNamed("upper");
  ASSERT_TRUE(upperWindow);

  const auto order = windows->stackingOrder();
  auto indexOf = [&](xcb_window_t w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  // indexOf gives the list's size for a missing window. With this bound on the upper one, the two
  // comparisons below also prove that the others are listed.
  ASSERT_LT(indexOf(upperWindow.value()), static_cast<long>(order.size()));
  EXPECT_LT(indexOf(background->window()), indexOf(*lowerWindow));
  EXPECT_LT(indexOf(*lowerWindow), indexOf(*upperWindow));
  EXPECT_EQ(windows->topLevelAncestor(*upperWindow), *upperWindow);

  // What the capture shows agrees with the order.
  ASSERT_TRUE(waitUntil([&] { return captureRect(*x, {250, 200, 1, 1}).at(0, 0) == Rgb{0, 0, 255}; }, 5s));
  const Image screen = captureScreen(*x);
  // The lower window spans 100 to 299 by 100 to 249, the upper 200 to 399 by 150 to 299; they
  // share 200 to 299 by 150 to 249.
  EXPECT_EQ(screen.atScreen({150, 120}), (Rgb{255, 0, 0}));  // lower only
  EXPECT_EQ(screen.atScreen({250, 200}), (Rgb{0, 0, 255}));  // overlap: upper wins
  EXPECT_EQ(screen.atScreen({350, 280}), (Rgb{0, 0, 255}));  // upper only
  EXPECT_EQ(screen.atScreen({99, 99}), backgroundPattern({99, 99}));

  // Lowering the background again keeps it at the bottom.
  background->lower();
  EXPECT_EQ(windows->stackingOrder().front(), background->window());
}

TEST_F(WindowInspectorTest, ReadsTheBoundingAndInputShapes) {
  const Rect frame{300, 200, 200, 100};
  const Rect hole{50, 30, 40, 20};  // window coordinates
  auto shaped = startClient(
      *server, {"--name", "shaped", "--geometry", "200x100+300+200", "--colour", "00ff00", "--hole", "50,30,40,20"},
      "shaped");
  auto plain = startClient(*server, {"--name", "plain", "--geometry", "60x40+600+200"}, "plain");
  const auto shapedWindow = viewableWindowNamed("shaped");
  const auto plainWindow = viewableWindowNamed("plain");
  ASSERT_TRUE(shapedWindow && plainWindow);

  struct Probe {
    Point at;
    bool inside;
  };
  // Points on both sides of the hole's edges: x 50 to 89 with y 30 to 49 is out, while x 49 or 90
  // and y 29 or 50 are in.
  const Probe probes[] = {
      {{0, 0}, true},   {{49, 30}, true}, {{50, 30}, false}, {{89, 49}, false},  {{90, 30}, true},
      {{70, 29}, true}, {{70, 50}, true}, {{199, 99}, true}, {{200, 50}, false}, {{-1, 50}, false},
  };
  for (ShapeKind kind : {ShapeKind::Bounding, ShapeKind::Input}) {
    SCOPED_TRACE(kind == ShapeKind::Bounding ? "bounding" : "input");
    const auto rects = windows->shapeRectangles(*shapedWindow, kind);
    // 200 * 100 - 40 * 20 = 19200. How the area is cut into rectangles is left open, so the area
    // and single points are compared instead of a list.
    EXPECT_EQ(shapeArea(rects), frame.area() - hole.area());
    for (const Probe& p : probes) EXPECT_EQ(shapeContains(rects, p.at), p.inside) << "at " << p.at;
    // A window without a shape of its own reports its whole frame, counted from its own corner.
    EXPECT_EQ(windows->shapeRectangles(*plainWindow, kind), (std::vector<Rect>{{0, 0, 60, 40}}));
  }

  // The hole shows the background, pixel for pixel; the rest the window.
  const Rect holeOnScreen{frame.x + hole.x, frame.y + hole.y, hole.width, hole.height};
  ASSERT_TRUE(waitUntil([&] { return captureRect(*x, {frame.x, frame.y, 1, 1}).at(0, 0) == Rgb{0, 255, 0}; }, 5s));
  const Image screen = captureScreen(*x);
  const auto inHole = findMismatches(screen, holeOnScreen, backgroundPattern);
  EXPECT_TRUE(inHole.empty()) << describe(inHole, screen, "hole");
  // The plain window starts at x 600, beyond the frame's end at 500, and cannot disturb this.
  const auto onWindow = findMismatches(screen, frame, [&](Point p) {
    return holeOnScreen.contains(p) ? backgroundPattern(p) : Rgb{0, 255, 0};
  });
  EXPECT_TRUE(onWindow.empty()) << describe(onWindow, screen, "window");
}

}  // namespace
}  // namespace x11test
