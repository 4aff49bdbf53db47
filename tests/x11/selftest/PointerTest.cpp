/*
 * Drives the pointer through the harness and checks the effect from two sides: the position and
 * button state read back over the connection, and the press, motion and release lines that the
 * test client writes for its window. A client must be viewable before the click. It exits after
 * the click with a code chosen by the test, and waiting for that exit makes its output complete.
 */
#include "TestSupport.h"

namespace x11test {
namespace {

class PointerTest : public X11Test {
 protected:
  void SetUp() override {
    // Must come first: it makes the artifacts folder that serverOptions() reads.
    X11Test::SetUp();
    server = std::make_unique<XServer>(serverOptions());
    background = std::make_unique<BackgroundWindow>(server->displayName());
    x = std::make_unique<XConnection>(server->displayName());
    windows = std::make_unique<WindowInspector>(*x);
    pointer = std::make_unique<Pointer>(*x);
  }

  // Starts the client and waits until its window is viewable.
  std::unique_ptr<ChildProcess> startViewableClient(std::vector<std::string> arguments) {
    auto client = startClient(*server, std::move(arguments));
    const auto window = windows->findByPid(client->pid());
    // ASSERT needs a function returning void, so a failure is only recorded here and the client
    // still goes back to the caller.
    EXPECT_TRUE(window);
    if (window) {
      EXPECT_TRUE(windows->waitUntilViewable(*window));
    }
    return client;
  }

  // Destroyed in reverse: the pointer and the inspector go before the connection they were given,
  // and the server goes last.
  std::unique_ptr<XServer> server;
  std::unique_ptr<BackgroundWindow> background;
  std::unique_ptr<XConnection> x;
  std::unique_ptr<WindowInspector> windows;
  std::unique_ptr<Pointer> pointer;
};

// The client's "release X Y HELD" line, split.
struct Release {
  Point at;
  int heldMs = -1;
};
std::optional<Release> releaseIn(const std::string& output) {
  for (const auto& line : lines(output)) {
    Release r;
    // Counts only with all three numbers; other lines, such as press or motion, are passed over.
    if (std::sscanf(line.c_str(), "release %d %d %d", &r.at.x, &r.at.y, &r.heldMs) == 3) return r;
  }
  return std::nullopt;
}

TEST_F(PointerTest, MovesExactlyWhereAsked) {
  for (Point p : {Point{0, 0}, Point{1279, 1023}, Point{640, 512}, Point{1, 1023}, Point{1279, 0}}) {
    pointer->moveTo(p);
    EXPECT_EQ(pointer->position(), p);
  }
}

TEST_F(PointerTest, PressAndReleaseShowInTheButtonState) {
  struct Case {
    int button;
    uint16_t mask;
  };
  for (const Case& c : {Case{1, XCB_BUTTON_MASK_1}, Case{2, XCB_BUTTON_MASK_2}, Case{3, XCB_BUTTON_MASK_3}}) {
    SCOPED_TRACE(c.button);
    EXPECT_EQ(pointer->buttonMask(), 0);
    pointer->press(c.button);
    EXPECT_EQ(pointer->buttonMask(), c.mask);
    pointer->release(c.button);
    EXPECT_EQ(pointer->buttonMask(), 0);
  }
}

TEST_F(PointerTest, ClickReachesTheWindowAndHoldsTheButtonLongEnough) {
  struct Case {
    std::optional<std::chrono::milliseconds> hold;  // none: the default
    std::chrono::milliseconds minimum;
    int exitCode;
  };
  // The default must outlast several 10 ms polls of the button state.
  for (const Case& c : {Case{std::nullopt, 80ms, 42}, Case{250ms, 250ms, 7}}) {
    SCOPED_TRACE(c.minimum.count());
    auto client = startViewableClient({"--name", "target", "--geometry", "200x100+100+100", "--log-events",
                                       "--exit-on-click", std::to_string(c.exitCode)});
    const auto start = std::chrono::steady_clock::now();
    if (c.hold)
      pointer->click({150, 130}, 1, *c.hold);
    else
      pointer->click({150, 130});
    EXPECT_GE(millisecondsSince(start), c.minimum.count());
    EXPECT_EQ(client->waitForExit(5s), ExitStatus::exited(c.exitCode));
    const auto output = client->readStdout();
    // Window coordinates: 150 - 100 = 50 and 130 - 100 = 30. The newline keeps 30 from matching
    // the start of 300.
    EXPECT_NE(output.find("press 50 30\n"), std::string::npos) << output;
    const auto release = releaseIn(output);
    ASSERT_TRUE(release) << output;
    EXPECT_EQ(release->at, (Point{50, 30}));
    // Server timestamps are whole milliseconds.
    EXPECT_GE(release->heldMs, c.minimum.count() - 1);
    EXPECT_LT(release->heldMs, c.minimum.count() + 500);
  }
}

TEST_F(PointerTest, ClickThroughAHoleMissesTheWindow) {
  // The hole spans 50 to 89 across and 30 to 49 down in the window, so (60, 40) is inside it and
  // (10, 40) is not.
  auto client = startViewableClient({"--name", "holed", "--geometry", "200x100+300+200", "--hole", "50,30,40,20",
                                     "--log-events", "--exit-on-click", "9"});
  pointer->click({300 + 60, 200 + 40});  // in the hole
  EXPECT_FALSE(client->waitForExit(300ms).has_value());
  EXPECT_EQ(client->readStdout().find("press"), std::string::npos);
  pointer->click({300 + 10, 200 + 40});  // beside it
  // Proves that the client was listening, so its silence after the first click means something.
  EXPECT_EQ(client->waitForExit(5s), ExitStatus::exited(9));
}

TEST_F(PointerTest, DragMovesInEqualStepsWithTheButtonHeld) {
  struct Case {
    Point from, to;
    int steps;
    // The points add distance * i / steps to the start, cut towards zero. From (100, 80) to (60,
    // 60) in 3 steps, the first is (100 - 13, 80 - 6) = (87, 74), in the window (37, 24); rounding
    // to nearest would give 23.
    std::vector<Point> path;  // window coordinates, after the press
  };
  // The window sits at (50,50); coordinates below are on the screen.
  const Case cases[] = {
      {{60, 60}, {100, 80}, 4, {{20, 15}, {30, 20}, {40, 25}, {50, 30}}},
      {{100, 80}, {60, 60}, 3, {{37, 24}, {24, 17}, {10, 10}}},
      {{70, 90}, {270, 90}, 1, {{220, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.from) + " to " + ::testing::PrintToString(c.to));
    auto client =
        startViewableClient({"--name", "drag", "--geometry", "300x200+50+50", "--log-events", "--exit-on-click", "0"});
    DragOptions options;
    options.steps = c.steps;
    options.stepDelay = 10ms;
    pointer->drag(c.from, c.to, options);
    EXPECT_EQ(pointer->position(), c.to);
    EXPECT_EQ(pointer->buttonMask(), 0);
    ASSERT_EQ(client->waitForExit(5s), ExitStatus::exited(0));

    std::vector<std::string> expected{"press " + std::to_string(c.from.x - 50) + " " + std::to_string(c.from.y - 50)};
    for (Point p : c.path)
      expected.push_back("motion " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                         std::to_string(XCB_BUTTON_MASK_1));
    auto output = lines(client->readStdout());
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.front(), "mapped");
    output.erase(output.begin());
    // One more than expected: the release line, whose time varies and which is checked on its own.
    // Further motion lines would fail, even one for the move to the start.
    ASSERT_EQ(output.size(), expected.size() + 1) << client->readStdout();
    const auto release = releaseIn(output.back());
    output.pop_back();
    EXPECT_EQ(output, expected);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->at, (Point{c.to.x - 50, c.to.y - 50}));
    // 2 * 80 = 160, less one because the timestamps are whole milliseconds.
    EXPECT_GE(release->heldMs, 159);  // both holds of 80 ms
  }
}

TEST_F(PointerTest, DragNeedsAtLeastOneStep) {
  DragOptions options;
  // One step is allowed, as the last drag case shows; zero is the nearest value to refuse.
  options.steps = 0;
  EXPECT_THROW(pointer->drag({1, 1}, {2, 2}, options), std::invalid_argument);
}

}  // namespace
}  // namespace x11test
